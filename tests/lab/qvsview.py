"""What the lab reads from qvsdiag's machine-readable output.

The guests run qvsdiag with OPTION and the scenarios see only the records below, so the output
format is read in this one file: devices with their properties and tests (id, catalog) and test
results (run). Today that is the raw XML reply of --xml.
"""

import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

OPTION = "--xml"


class OutputError(Exception):
    """qvsdiag's output is not what the format promises."""


@dataclass
class Device:
    name: str
    caption: str
    description: str
    properties: dict  # name -> value, in the reply's order
    property_captions: dict  # name -> caption
    tests: list  # test names, in the device's order


@dataclass
class Error:
    text: str
    key: str
    detail: str
    code: str


@dataclass
class Result:
    device: str
    test: str
    state: str  # passed, failed, canceled, blocked; "error" for an error reply
    output: str
    errors: list = field(default_factory=list)


def _root(text):
    text = text.strip()
    if not text:
        raise OutputError("no output")
    try:
        return ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        raise OutputError(f"not XML ({error}): {text[:200]!r}") from error


def _error(element):
    return Error(element.text or "", element.get("key", ""), element.get("detail", ""),
                 element.get("errorCode", ""))


def devices(text):
    """The devices of an id or catalog reply."""
    result = []
    for element in _root(text).findall("device"):
        properties = {p.get("name", ""): p.get("value", "") for p in element.findall("property")}
        captions = {p.get("name", ""): p.get("caption", "") for p in element.findall("property")}
        tests = [t.get("name", "") for t in element.findall("test")]
        result.append(Device(element.get("name", ""), element.get("caption", ""),
                             element.get("description", ""), properties, captions, tests))
    return result


def result(text):
    """The result of a run; an error reply gives the state "error"."""
    root = _root(text)
    if root.tag == "error":
        return Result("", "", "error", "", [_error(root)])
    output = root.find("output")
    return Result(root.get("device", ""), root.get("test", ""), root.get("currentState", ""),
                  (output.text or "") if output is not None else "",
                  [_error(e) for e in root.iter("error")])
