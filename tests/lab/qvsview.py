"""What the lab reads from qvsdiag's machine-readable output.

The scenarios see only the records below: devices with their properties and tests (id, catalog)
and test results (run). qvsdiag writes them as JSON lines with --json where it has that option,
else only as the raw XML reply of --xml; `Format.of` asks the built qvsdiag which, and the guests
run the same option.
"""

import json
import subprocess
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field


class OutputError(Exception):
    """qvsdiag's output is not what the format promises."""


@dataclass
class Device:
    name: str
    caption: str
    description: str
    properties: dict  # name -> value, in the reply's order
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
    state: str  # passed, failed, canceled, blocked
    output: str
    errors: list = field(default_factory=list)


class XmlFormat:
    option = "--xml"

    @staticmethod
    def _root(text):
        text = text.strip()
        if not text:
            raise OutputError("no output")
        try:
            return ElementTree.fromstring(text)
        except ElementTree.ParseError as error:
            raise OutputError(f"not XML ({error}): {text[:200]!r}") from error

    @staticmethod
    def _error(element):
        return Error(element.text or "", element.get("key", ""), element.get("detail", ""),
                     element.get("errorCode", ""))

    def devices(self, text):
        return [Device(d.get("name", ""), d.get("caption", ""), d.get("description", ""),
                       {p.get("name", ""): p.get("value", "") for p in d.findall("property")},
                       [t.get("name", "") for t in d.findall("test")])
                for d in self._root(text).findall("device")]

    def result(self, text):
        root = self._root(text)
        if root.tag == "error":  # an error reply instead of a result
            return Result("", "", "failed", "", [self._error(root)])
        output = root.find("output")
        return Result(root.get("device", ""), root.get("test", ""), root.get("currentState", ""),
                      (output.text or "") if output is not None else "",
                      [self._error(e) for e in root.iter("error")])


class JsonFormat:
    option = "--json"

    @staticmethod
    def _records(text, *kinds):
        records = []
        for line in text.splitlines():
            if not line.strip():
                continue
            try:
                record = json.loads(line)
            except json.JSONDecodeError as error:
                raise OutputError(f"not a JSON line ({error}): {line[:200]!r}") from error
            if record.get("record") in kinds:
                records.append(record)
        return records

    def devices(self, text):
        # Schema version 2 names the device "device"; earlier qvsdiag builds named it "name".
        return [Device(d.get("device", d.get("name", "")), d.get("caption", ""),
                       d.get("description", ""),
                       {p.get("name", ""): p.get("value", "") for p in d.get("properties", [])},
                       [t.get("name", "") for t in d.get("tests", [])])
                # catalog answers with catalogue entries, id with devices
                for d in self._records(text, "device", "catalogEntry")]

    def result(self, text):
        records = self._records(text, "result")
        if len(records) != 1:
            raise OutputError(f"expected one result record, got {len(records)}: {text[:200]!r}")
        r = records[0]
        errors = [Error(r.get("error", ""), r.get("key", ""), r.get("detail", ""),
                        r.get("errorCode", ""))] if r.get("key") or r.get("error") else []
        return Result(r.get("device", ""), r.get("test", ""), r.get("verdict", ""),
                      r.get("output", ""), errors)


class Format:
    @staticmethod
    def of(qvsdiag):
        """JSON lines when the qvsdiag at that path offers --json, else the XML reply."""
        usage = subprocess.run([qvsdiag, "--help"], capture_output=True, text=True, timeout=60,
                               check=False).stdout
        return JsonFormat() if "--json" in usage else XmlFormat()
