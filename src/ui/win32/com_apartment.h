// The component system for this thread, for as long as the object lives.
#pragma once

#include <objbase.h>

namespace qlmrdl::win32 {

class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialised_)
      CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;  // S_FALSE, "already initialised", counts too and is balanced the same way
};

}  // namespace qlmrdl::win32
