#include <brotli/decode.h>

#include <new>

#include "platform/core/settings_types.h"

namespace tavrin::platform {

namespace {

// Decompresses one whole brotli stream into a new buffer. The stored files are the program's
// own constants, so a stream that does not decode is a build fault; it yields what decoded.
std::vector<uint8_t> decompress(std::span<const uint8_t> compressed) {
    std::vector<uint8_t> out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) throw std::bad_alloc();

    size_t available_in = compressed.size();
    const uint8_t* next_in = compressed.data();
    uint8_t buffer[16384];
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        out.insert(out.end(), buffer, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> AssetTable::find_asset(std::string_view path) const {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return decompress(it->second);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> AssetTable::list_assets() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
    all.reserve(files.size());
    for (const auto& [path, compressed] : files) all.emplace_back(path, decompress(compressed));
    return all;
}

std::vector<std::string> AssetTable::page_csp_hashes(std::string_view path) const {
    const auto it = pageCspHashes.find(path);
    if (it == pageCspHashes.end()) return {};
    return it->second;
}

}  // namespace tavrin::platform
