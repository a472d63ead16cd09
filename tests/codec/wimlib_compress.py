#!/usr/bin/env python3
"""Raw LZMS of a file with this machine's own wimlib: wimlib_compress.py LEVEL IN OUT.

The differential tests take their inputs from wimlib's compressor. The 32-bit suites (preset
linux-i386) have them made here: under an emulator, compressing was most of those suites' time
and tests nothing of ours. The decoders under test still run in the 32-bit process.
Exit status 1 when wimlib refuses."""
import ctypes
import sys

LZMS = 3  # WIMLIB_COMPRESSION_TYPE_LZMS

level, source, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(source, "rb") as f:
    data = f.read()
wimlib = ctypes.CDLL("libwim.so.15")
wimlib.wimlib_create_compressor.argtypes = [
    ctypes.c_int, ctypes.c_size_t, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]
wimlib.wimlib_compress.argtypes = [
    ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
wimlib.wimlib_compress.restype = ctypes.c_size_t
wimlib.wimlib_free_compressor.argtypes = [ctypes.c_void_p]

compressor = ctypes.c_void_p()
if wimlib.wimlib_create_compressor(LZMS, len(data), level, ctypes.byref(compressor)) != 0:
    sys.exit(1)
out = ctypes.create_string_buffer(len(data) * 2 + 1024)
n = wimlib.wimlib_compress(data, len(data), out, len(out), compressor)
wimlib.wimlib_free_compressor(compressor)
with open(target, "wb") as f:
    f.write(out.raw[:n])
