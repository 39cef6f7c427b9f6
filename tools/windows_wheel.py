"""Pack a cross-built win_amd64 wheel.

    windows_wheel.py STAGE METADATA TAG OUT

STAGE is what `cmake --install` put in its prefix (the two .pyd modules, the stub
packages, verrow_odds with its .pyd) with the PyInstaller hooks beside them; METADATA is the
dist-info folder that scikit-build-core prepares for the project (the same METADATA,
entry points and licence as the Linux wheel's); TAG is cp312 or cp313. Prints the path
of the wheel it writes to OUT.
"""

from __future__ import annotations

import base64
import hashlib
import sys
import zipfile
from pathlib import Path


def digest(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def main(stage: Path, metadata: Path, tag: str, out: Path) -> Path:
    version = metadata.name.removeprefix("verrow-").removesuffix(".dist-info")
    platform_tag = f"{tag}-{tag}-win_amd64"
    files: dict[str, bytes] = {}
    for path in sorted(stage.rglob("*")):
        if not path.is_file() or "__pycache__" in path.parts:
            continue
        name = path.relative_to(stage).as_posix()
        if path.suffix == ".pyd":
            # the interpreter's own suffix for its extension modules
            name = name.removesuffix(".pyd") + f".{tag}-win_amd64.pyd"
        files[name] = path.read_bytes()
    for module in ("Verrow", "Verrowpatch", "verrow_odds/_simulation"):
        if f"{module}.{tag}-win_amd64.pyd" not in files:
            sys.exit(f"windows_wheel: {module}.pyd is missing from {stage}")
    info = metadata.name
    for path in sorted(metadata.rglob("*")):
        if path.is_file() and path.name not in ("WHEEL", "RECORD"):
            files[f"{info}/{path.relative_to(metadata).as_posix()}"] = path.read_bytes()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: tools/windows_wheel.py\nRoot-Is-Purelib: false\nTag: {platform_tag}\n"
    ).encode()
    record = [f"{name},{digest(data)},{len(data)}" for name, data in files.items()]
    record.append(f"{info}/RECORD,,")
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()

    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"verrow-{version}-{platform_tag}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, data, compress_type=zipfile.ZIP_DEFLATED)
    return wheel


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    print(main(Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], Path(sys.argv[4])))
