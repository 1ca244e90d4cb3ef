/*
 * Decodes one whole Brotli stream into a string that grows as needed, with a decoder state that is
 * released on every return path. Output is handed back only when the stream has ended and all
 * input is used.
 */
#include "korvanta/assets/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace korvanta::assets {

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("Brotli decoder could not be created");

  std::string out;
  // Without a hint, 100 compressed bytes start with a buffer of 464. The added 64 keeps the size
  // above zero for empty input, since doubling zero would never make room.
  out.resize(size_hint > 0 ? size_hint : compressed.size() * 4 + 64);
  std::size_t produced = 0;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();

  for (;;) {
    // Runs only when the buffer is full: a hint of 1000 for a larger asset grows to 2000, then
    // 4000. The output pointer is computed afterwards because resize may move the data.
    if (produced == out.size()) out.resize(out.size() * 2);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    std::size_t avail_out = out.size() - produced;
    const std::size_t before = avail_out;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote, so the difference is this round's output.
    produced += before - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return fail("Brotli stream has trailing bytes");
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input was supplied at the start, so a request for more means the stream ends early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail("Brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("Brotli stream is corrupt: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

}  // namespace korvanta::assets
