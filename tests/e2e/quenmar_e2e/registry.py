"""@scenario("name", **options): registers a function taking a Scenario as one runnable scenario."""
import dataclasses

from .scenario import Options

SCENARIOS = {}


@dataclasses.dataclass
class Entry:
    name: str
    fn: object
    options: Options
    timeout: int


def scenario(name, **options):
    """options: see scenario.Options (portal, up, mocks, color_scheme, settings_version, real_tools, standin_status,
    standin_stdout, screen, monitors, packages, timeout)."""
    def register(fn):
        if name in SCENARIOS:
            raise ValueError(f"scenario {name} registered twice")
        opt = Options(**options)
        SCENARIOS[name] = Entry(name, fn, opt, opt.timeout)
        return fn
    return register
