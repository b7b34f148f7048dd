// Fuzz target for the stream library: arbitrary bytes become a period and a sequence of
// operations (push, peek, amend, save and load, a copy of the state, a damaged load), run on one
// stream and checked against the batch: the literal evaluation of the series the stream has seen
// (an amend replaces its last value), with separate arrays.
//
// Input layout (missing bytes read as zero):
//   bytes 0-3    period, int32 little-endian
//   then operations, each a byte and its operands:
//     op % 8 == 0, 1, 2  push (op >> 3) values, each binary32 little-endian, into separate arrays
//     op % 8 == 3        push as 0-2, in place
//     op % 8 == 4        peek one value (4 bytes): it must equal what a push would give, and
//                        change nothing
//     op % 8 == 5        amend with one value (4 bytes); refused before any push
//     op % 8 == 6        save, load into a fresh stream, go on with that
//     op % 8 == 7        a damaged image (bit (op >> 3) * 7 flipped, or cut to op >> 3 bytes):
//                        refused, and the stream it was loaded into unchanged
// Every output element is checked as it is written: elements 0 and 1 as bits, later ones as bits
// with a computed NaN matching any NaN.
#include <QuorvelStream.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exact_math.hpp"
#include "quorvel_test/bits.hpp"
#include "quorvel_test/literal.hpp"

namespace {

using quorvel::test::bits;
using Image = std::array<unsigned char, QUORVEL_STREAM_IMAGE_SIZE>;

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "quorvel fuzz: %s (element %zu)\n", what, at);
  std::abort();
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint32_t word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{byte()} << (8 * i);
    return v;
  }
  float value() {
    const std::uint32_t b = word();
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
  }
};

Image save(const quorvel_stream& s) {
  Image image{};
  quorvel_stream_save(&s, image.data());
  return image;
}

// The series seen so far and the literal filter's output for its last element.
struct Model {
  quorvel::test::Coefficients c;
  std::vector<float> series;
  std::vector<float> outputs;

  // The definition, as literal_filter() writes it, from the outputs before it.
  float output_of(float v) const {
    const std::size_t n = series.size();
    if (n < 2) return v;
    const double x = v;
    const double s = c.gain * (x + series[n - 1]) / 2 + c.feedback1 * outputs[n - 1] +
                     c.feedback2 * outputs[n - 2];
    return static_cast<float>(s);
  }
};

void check(float expected, float got, std::size_t index, const char* what) {
  const std::uint32_t e = bits(expected);
  const std::uint32_t g = bits(got);
  if (e != g && !(index >= 2 && expected != expected && got != got)) fail(what, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const auto period = static_cast<std::int32_t>(in.word());
  Model model{quorvel::test::coefficients(
                  period, [](double v) { return quorvel::detail::exp_cr(v); },
                  [](double v) { return quorvel::detail::cos_cr(v); }),
              {},
              {}};
  quorvel_stream s;
  quorvel_stream_init(&s, period);
  for (int ops = 0; !in.done() && ops < 4096; ++ops) {
    const std::uint8_t op = in.byte();
    const int arg = op >> 3;
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        std::vector<float> values(static_cast<std::size_t>(arg));
        for (float& v : values) v = in.value();
        std::vector<float> out(values.size() + 1, -7.0F);
        if (op % 8 == 3) {
          out = values;
          quorvel_stream_push(&s, out.data(), arg, out.data());
        } else {
          quorvel_stream_push(&s, values.data(), arg, out.data());
          if (bits(out[values.size()]) != bits(-7.0F)) fail("push wrote beyond its count", 0);
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
          const float y = model.output_of(values[i]);
          check(y, out[i], model.series.size(), "push differs from the batch");
          model.series.push_back(values[i]);
          model.outputs.push_back(y);
        }
        break;
      }
      case 4: {
        const float v = in.value();
        const Image before = save(s);
        float y = 0;
        quorvel_stream_peek(&s, &v, &y);
        check(model.output_of(v), y, model.series.size(), "peek differs from a push");
        if (save(s) != before) fail("peek changed the stream", model.series.size());
        break;
      }
      case 5: {
        const float v = in.value();
        float y = 0;
        const int result = quorvel_stream_amend(&s, &v, &y);
        if (model.series.empty()) {
          if (result != QUORVEL_STREAM_EMPTY) fail("amend before any push accepted", 0);
          break;
        }
        if (result != QUORVEL_STREAM_OK) fail("amend refused", model.series.size());
        model.series.pop_back();
        model.outputs.pop_back();
        const float expected = model.output_of(v);
        check(expected, y, model.series.size(), "amend differs from pushing its value");
        model.series.push_back(v);
        model.outputs.push_back(expected);
        break;
      }
      case 6: {
        const Image image = save(s);
        quorvel_stream loaded;
        quorvel_stream_init(&loaded, period ^ 1);
        if (quorvel_stream_load(&loaded, image.data(), image.size()) != QUORVEL_STREAM_OK) {
          fail("a saved image was refused", model.series.size());
        }
        if (save(loaded) != image) fail("a loaded image saves otherwise", model.series.size());
        s = loaded;
        break;
      }
      default: {
        Image image = save(s);
        std::size_t length = image.size();
        if (arg < 16) {
          length = static_cast<std::size_t>(arg) * 3;  // 0 to 45 bytes
        } else {
          const int bit = (arg - 16) * 24 + (in.byte() % 24);  // any of the 384 bits
          image[static_cast<std::size_t>(bit / 8)] ^= static_cast<unsigned char>(1U << (bit % 8));
        }
        quorvel_stream target = s;
        const Image before = save(target);
        if (quorvel_stream_load(&target, image.data(), length) == QUORVEL_STREAM_OK) {
          fail("a damaged image was accepted", model.series.size());
        }
        if (save(target) != before) fail("a refused load changed the stream", 0);
        break;
      }
    }
    if (quorvel_stream_count(&s) != static_cast<std::int64_t>(model.series.size())) {
      fail("count differs from the values pushed", model.series.size());
    }
  }
  return 0;
}
