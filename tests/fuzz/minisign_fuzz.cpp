// minisign: the public-key and signature readers on arbitrary text, and verification of
// whatever signature parses.
#include <cstdlib>

#include "platform/codec/minisign.h"

namespace ms = tavrin::platform::minisign;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = ms::parse_public_key(text);
  auto signature = ms::parse_signature(text);
  if (signature) {
    ms::PublicKey some_key;
    some_key.key_id = signature->key_id;
    some_key.key[0] = 1;
    // A signature parsed from text the fuzzer made cannot verify under a key it did not make.
    if (ms::verify(some_key, *signature, {data, size})) std::abort();
    if (key) (void)ms::verify(*key, *signature, {data, size});
  }
  return 0;
}
