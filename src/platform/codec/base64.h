#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Canonical base64: the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "=" fill, no line
// breaks, no white space. The encoder always fills the last group to 4 characters; the decoder
// takes only the one text the encoder would produce for the bytes.
//
// The decoder checks a text in this order and answers the first failure it meets:
//   1. Empty text decodes to zero bytes.
//   2. The run of "=" at the very end is the fill; everything before it is the body. The first
//      body byte that is not an alphabet symbol gives "Invalid symbol {byte}, offset {offset}."
//      (byte in decimal, offset from 0). So a line break reports byte 10 at its place, and a
//      "=" anywhere but in the final run reports byte 61 at its place.
//   3. A body of 4k+1 symbols can never be valid, whatever fill follows: one symbol carries
//      only 6 bits. Without fill this gives "Invalid input length: {text length}"; with fill,
//      the first "=" stands where a group's second symbol must be and gives
//      "Invalid symbol 61, offset {its offset}.".
//   4. A body of 4k symbols must have no fill, 4k+2 exactly "==", 4k+3 exactly "=". Anything
//      else (fill cut off, too much fill) gives "Invalid padding".
//   5. The bits of the body's last symbol that carry no data (4 after 4k+2 symbols, 2 after
//      4k+3) must be zero, else "Invalid last symbol {byte}, offset {offset}.".
namespace tavrin::platform::base64 {

// Length of the encoding of n bytes: 4 characters for every 3 bytes or part of them.
size_t encoded_size(size_t n);

// Writes exactly encoded_size(in.size()) characters to out (no terminating NUL).
void encode(std::span<const uint8_t> in, char* out);
std::string encode(std::span<const uint8_t> in);

// The exact count of bytes the text decodes to, or the decoder's error for a text whose length
// or fill is wrong. Does not look at the symbols when length and fill are right, so a size is
// no promise that decoding succeeds.
std::expected<size_t, std::string> decoded_size(std::string_view text);

// Decodes text into out, which has room for text.size() / 4 * 3 bytes; answers the count of
// bytes written. On failure the content of out is unspecified.
std::expected<size_t, std::string> decode_into(std::string_view text, uint8_t* out);
std::expected<std::vector<uint8_t>, std::string> decode(std::string_view text);

// A text read in pieces: fills `out` with its characters from `offset` on; false when they
// cannot be read.
using ReadPiece = std::function<bool(size_t offset, std::span<char> out)>;
// Takes the next piece of decoded bytes; false to stop.
using TakeBytes = std::function<bool(std::span<const uint8_t> bytes)>;

// Checks and decodes a text of `length` characters that is read a piece at a time and never
// held whole, handing the bytes in order to `take` when one is given. Answers what decode_into
// answers for the whole text: the count of bytes or the first failure; bytes already handed on
// stay handed on. When `read` or `take` answers false, decoding stops with an empty error text.
std::expected<size_t, std::string> decode_pieces(size_t length, const ReadPiece& read, const TakeBytes& take);

}  // namespace tavrin::platform::base64
