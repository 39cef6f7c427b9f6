"""The virtual host's layout: the host's two modules top-level, everything else of ours in a
package, and every import (a deferred one too) pointing down the floors of docs/design.md."""

from __future__ import annotations

import ast

from support.interpreters import VIRTUAL_HOST

# Each package's floor; a module imports from its own package or from a lower floor only.
FLOORS = {"host": 0, "": 1, "plays": 2, "history": 3, "page_server": 4, "demo": 4}
TOP_LEVEL = {"Wheelhand", "Live_Graph"}  # the host's modules, imported by name ("" above)


def package_of(module: str) -> str | None:
    """The package (or "" for the host's modules) of a module name of the virtual host's; None
    for one of elsewhere."""
    top = module.split(".")[0]
    if top in TOP_LEVEL:
        return ""
    return top if top in FLOORS else None


def imports_of(path) -> list[tuple[int, str]]:
    tree = ast.parse(path.read_text(encoding="utf-8"))
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found += [(node.lineno, alias.name) for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            assert node.level == 0, f"{path}:{node.lineno}: a relative import"
            found.append((node.lineno, node.module))
    return found


def test_only_the_host_modules_are_top_level():
    assert {p.stem for p in VIRTUAL_HOST.glob("*.py")} == TOP_LEVEL
    packages = {p.parent.name for p in VIRTUAL_HOST.glob("*/__init__.py")}
    assert packages == set(FLOORS) - {""}


def test_no_import_points_upward():
    upward = []
    for path in sorted(VIRTUAL_HOST.rglob("*.py")):
        relative = path.relative_to(VIRTUAL_HOST)
        source = "" if len(relative.parts) == 1 else relative.parts[0]
        for line, module in imports_of(path):
            target = package_of(module)
            if target is not None and target != source and FLOORS[target] >= FLOORS[source]:
                upward.append(f"{relative}:{line}: {module}")
    assert upward == []
