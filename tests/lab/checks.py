"""Expectations on a guest's results; each failed one says what, expected and actual."""

import qvsview


class Checks:
    """Collects the failed expectations of one scenario."""

    def __init__(self):
        self.failures = []

    def equal(self, what, expected, actual):
        if expected == actual:
            return True
        if isinstance(expected, dict) and isinstance(actual, dict):
            for key in [*expected, *(k for k in actual if k not in expected)]:
                self.equal(f"{what} {key}", expected.get(key, "(absent)"),
                           actual.get(key, "(absent)"))
        else:
            self.failures.append(f"{what}: expected {expected!r}, got {actual!r}")
        return False

    def true(self, what, condition, actual):
        if not condition:
            self.failures.append(f"{what}: got {actual!r}")
        return bool(condition)

    def result(self, run, step_name, state, error=None, detail=None):
        """The run in the step ended in `state`; with `error`, its first error has that key, the
        error's own untranslated text (the element's content adds the device and processor), and
        `detail`, compared without the blanks around it: XML turns a line end into one."""
        outcome = run.result(step_name)
        self.equal(f"{step_name}: exit status", 0 if state == "passed" else 1,
                   run.step(step_name).status)
        failure = f" ({_first_error(outcome)})" if state == "passed" else ""
        self.equal(f"{step_name}: state{failure}", state, outcome.state)
        if error is None:
            return outcome
        first = outcome.errors[0] if outcome.errors else qvsview.Error("", "", "", "")
        self.equal(f"{step_name}: error", error, first.key)
        if detail is not None:
            self.equal(f"{step_name}: error detail", detail.strip(), first.detail.strip())
        return outcome


def topology_step(processors):
    """The guest step that prints each logical processor's package id, in processor order."""
    return "step topology cat " + " ".join(
        f"/sys/devices/system/cpu/cpu{n}/topology/physical_package_id"
        for n in range(processors)) + "\n"


def second_package(run, checks, processors):
    """The processors of the guest's second package (by ascending package id), from the topology
    step; empty when the guest does not show two packages of `processors` in all."""
    ids = [int(line) for line in run.step("topology").out.split()]
    checks.equal("processors in the guest's topology", processors, len(ids))
    packages = sorted(set(ids))
    if not checks.equal("packages in the guest's topology", 2, len(packages)):
        return set()
    return {cpu for cpu, package in enumerate(ids) if package == packages[1]}


def _first_error(outcome):
    if not outcome.errors:
        return outcome.output.strip()[:200] or "no error"
    error = outcome.errors[0]
    return f"{error.key}: {error.detail}".strip(": ")
