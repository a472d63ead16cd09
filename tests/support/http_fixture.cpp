/*
 * The first call changes the process environment and writes the PKI files; later calls return the
 * same object.
 */
#include "support/http_fixture.h"

#include <stdlib.h>

namespace qlmrdl::testing {

const TestPki& SharedPki() {
  static TempDir folder;
  static const TestPki pki = [] {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return MakeTestPki(folder.path().string());
  }();
  return pki;
}

}  // namespace qlmrdl::testing
