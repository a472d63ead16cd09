#!/usr/bin/env bash
# Makes 32-bit x86 Linux programs start on this machine, for the linux-i386 build's suites.
# Where the kernel runs them itself, nothing is done. Otherwise qemu-user-static (installed by
# install-deps.sh --i386) is registered with binfmt_misc as the i386 interpreter, once: an i386
# handler that is already registered is left as it is, and no other handler is touched.
#   bash scripts/i386-binfmt.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ia32.sh

if kernel_runs_32bit; then
  echo "i386-binfmt: this kernel runs 32-bit programs itself; nothing registered"
  exit 0
fi
if i386_programs_start; then
  echo "i386-binfmt: 32-bit programs start through a registered handler"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
fi

# A handler whose magic and mask take a plain i386 executable, even a disabled one, is someone
# else's choice: say so rather than register a second one.
if python3 - "$binfmt" <<'PY'; then
import os, sys
root = sys.argv[1]
header = b"\x7fELF\x01\x01\x01" + bytes(9) + b"\x02\x00\x03\x00" + bytes(44)
for name in os.listdir(root):
    if name in ("register", "status"):
        continue
    fields = {}
    with open(os.path.join(root, name)) as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            fields[key] = value
    if "magic" not in fields:
        continue
    offset = int(fields.get("offset", "0"))
    magic = bytes.fromhex(fields["magic"])
    mask = bytes.fromhex(fields["mask"]) if "mask" in fields else b"\xff" * len(magic)
    window = header[offset:offset + len(magic)]
    if len(window) == len(magic) and all(b & m == g & m for b, m, g in zip(window, mask, magic)):
        print(name)
        sys.exit(0)
sys.exit(1)
PY
  echo "i386-binfmt: an i386 handler is registered but 32-bit programs do not start" >&2
  exit 1
fi

interpreter=/usr/bin/qemu-i386-static
if [ ! -x "$interpreter" ]; then
  echo "i386-binfmt: $interpreter is missing (bash scripts/install-deps.sh --i386)" >&2
  exit 1
fi
# The usual qemu i386 line. The mask leaves the OS/ABI byte free and requires the padding to be
# zero. F opens the interpreter now, so that it also serves inside other mount namespaces.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":qemu-i386:M::$magic:$mask:$interpreter:F" | $sudo tee "$binfmt/register" >/dev/null
if ! i386_programs_start; then
  echo "i386-binfmt: registered $interpreter, but 32-bit programs still do not start" >&2
  exit 1
fi
echo "i386-binfmt: 32-bit programs now start through $interpreter"
