# kernel_runs_32bit: true when this kernel itself executes 32-bit x86 programs (some virtual
# machines have no IA-32 emulation). Runs a minimal 32-bit ELF that only calls exit(0).
#
# A binfmt_misc handler (qemu-i386 for the 32-bit Linux tests) would also run such a program,
# only emulated, and 32-bit Wine is unusable there. The probe therefore carries a non-zero byte
# in the ELF identification's padding: the kernel's own loader ignores the padding, while the
# usual i386 handler's mask requires it to be zero, so only a native start succeeds.
kernel_runs_32bit() {
  _ia32_probe_starts 0x51
}

# i386_programs_start: true when a 32-bit program starts at all, natively or through a handler.
i386_programs_start() {
  _ia32_probe_starts 0
}

# Starts the probe with the given last padding byte.
_ia32_probe_starts() {
  local probe
  probe=$(mktemp)
  python3 - "$probe" "$1" <<'PY'
import struct, sys
base = 0x08048000
code = bytes.fromhex("b801000000" "31db" "cd80")  # mov eax, 1 (exit); xor ebx, ebx; int 0x80
size = 52 + 32 + len(code)
ident = b"\x7fELF\x01\x01\x01" + bytes(8) + bytes([int(sys.argv[2], 0)])  # see above
header = ident + struct.pack(
    "<HHIIIIIHHHHHH", 2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
program = struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)
with open(sys.argv[1], "wb") as out:
    out.write(header + program + code)
PY
  chmod +x "$probe"
  local status=0
  "$probe" 2> /dev/null || status=$?
  rm -f "$probe"
  return "$status"
}
