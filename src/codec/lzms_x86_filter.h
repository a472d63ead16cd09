// The last step of LZMS decoding: the encoder turned the relative addresses of some x86
// instructions (call, and RIP-relative lea/mov/call/lock add) into absolute ones, which repeat
// more; this turns them back. It only translates where recent instructions looked like real
// code, judged by two references to the same 16-bit target within 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlmrdl::lzms {

class X86Filter {
 public:
  X86Filter();
  void Undo(uint8_t* data, size_t size);

 private:
  // Where each 16-bit target was last referenced, as base_ + position. Every call moves base_
  // more than a window past the last call's positions, so the table need not be cleared. Made
  // on the first block long enough to translate: a decoder that meets none never pays for it.
  std::vector<uint32_t> lastUse_;
  uint32_t base_;
};

}  // namespace qlmrdl::lzms
