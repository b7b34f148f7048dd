// The state file, little-endian throughout:
//
//   offset        size       field
//        0           8       magic, the ASCII "QVSTFILE"
//        8           4       layout version, 1
//       12           4       H, the header's size in bytes, its checksum included
//       16           4       C, the number of columns
//       20           4       P, the number of periods
//       24         4 P       the periods, int32
//   24 + 4 P     ...         C names, each its length in bytes (4) and its UTF-8 bytes
//    H - 4           4       CRC-32 (as zlib's crc32) of bytes 0 to H - 4
//        H    48 C P         the streams' images, column by column, each column's at every period
//
// The header has its own checksum; each image has its own, which the stream library checks as it
// loads it, so a damaged image is reported in the library's words.
#include "state.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "errors.hpp"

namespace quorvel_cli {
namespace {

// Turns a set of filter streams into one byte string and back, and feeds them rows. read_state
// loads the file and hands its bytes to decode_state; streams_for then either makes fresh streams
// or accepts the saved ones; push_series advances them, and write_state encodes them and replaces
// the file. Throughout, stream k is column k / P at period k % P: the images' order, the messages
// and the filtered arrays all rest on it. Faults go to fail(), and the code after each such call
// relies on its not returning.
constexpr std::string_view kMagic = "QVSTFILE";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFixed = 24;  // the header up to its periods
constexpr std::size_t kImage = QUORVEL_STREAM_IMAGE_SIZE;

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char c : bytes) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
    // disturb the upper 24 bits.
    crc ^= static_cast<unsigned char>(c);
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied or skipped without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// Shifts put the low byte first whatever the host's byte order: 300 is appended as 2C 01 00 00.
void put32(std::string &out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
}

// Checks no bounds: the caller must know that at + 4 bytes are there.
std::uint32_t get32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::string list(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &name : names) out += (out.empty() ? "" : ", ") + quoted(name);
  return out;
}

std::string list(const std::vector<std::int32_t> &periods) {
  std::string out;
  for (const std::int32_t period : periods)
    out += (out.empty() ? "" : ", ") + std::to_string(period);
  return out;
}

// With periods 5 and 20, stream 3 is column 3 / 2 = 1 at period index 3 % 2 = 1, so 20.
std::string stream_name(const StreamSet &set, std::size_t k) {
  const std::size_t p = set.periods.size();
  return "column " + quoted(set.columns[k / p]) + " at period " +
         std::to_string(set.periods[k % p]);
}

}  // namespace

std::string encode_state(const StreamLibrary &library, const StreamSet &set) {
  std::string out(kMagic);
  put32(out, kVersion);
  // Holds the place, as the names' lengths decide H.
  put32(out, 0);  // H, once known
  put32(out, static_cast<std::uint32_t>(set.columns.size()));
  put32(out, static_cast<std::uint32_t>(set.periods.size()));
  for (const std::int32_t period : set.periods) put32(out, static_cast<std::uint32_t>(period));
  for (const std::string &name : set.columns) {
    put32(out, static_cast<std::uint32_t>(name.size()));
    out += name;
  }
  // The 4 is for the checksum, not yet appended. One column "x" at two periods gives 24 + 8 + 4 +
  // 1 = 37 bytes so far, so H is 41.
  const auto header = static_cast<std::uint32_t>(out.size() + 4);
  for (int i = 0; i < 4; ++i)
    out[12 + static_cast<std::size_t>(i)] = static_cast<char>(header >> (8 * i));
  // Must follow the patching of H, which the checksum covers.
  put32(out, crc32(out));
  std::array<unsigned char, kImage> image{};
  for (const quorvel_stream &stream : set.streams) {
    library.save(&stream, image.data());
    out.append(reinterpret_cast<const char *>(image.data()), image.size());
  }
  return out;
}

// The checks run in an order where each makes the next read safe to do: the fixed fields, then H,
// then the checksum, then the counts and names, and the images last.
StreamSet decode_state(const StreamLibrary &library, std::string_view bytes,
                       const std::string &name) {
  const std::string file = name + ": ";
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) {
    // A short file that agrees with the magic as far as it goes, such as "QVS" or an empty one, is
    // called truncated; any other is not a state file at all.
    if (bytes.size() < kMagic.size() && kMagic.substr(0, bytes.size()) == bytes)
      fail(kDataError, file + "the state file is truncated: it ends within its header");
    fail(kDataError, file + "not a quorvel state file (its first bytes are not \"QVSTFILE\")");
  }
  if (bytes.size() < kFixed + 4)
    fail(kDataError, file + "the state file is truncated: it ends within its header");
  const std::uint32_t version = get32(bytes, 8);
  // Tested before the checksum, so that a newer layout gets its own message rather than one about
  // damage.
  if (version > kVersion) {
    fail(kDataError, file + "the state file has a newer layout version (" +
                         std::to_string(version) + ") than this program reads (" +
                         std::to_string(kVersion) + ")");
  }
  const std::string damaged = file + "the state file is damaged: ";
  const std::uint32_t header = get32(bytes, 12);
  // H of at least 28 keeps header - 4 from wrapping below, and names_end from falling before the
  // periods.
  if (version != kVersion || header < kFixed + 4)
    fail(kDataError, damaged + "its header does not hold");
  if (header > bytes.size())
    fail(kDataError, file + "the state file is truncated: it ends within its header");
  if (crc32(bytes.substr(0, header - 4)) != get32(bytes, header - 4))
    fail(kDataError, damaged + "its header's checksum does not hold");

  // The checksum holds: what follows is as it was written, so a field out of place is a file
  // written by something else, not one damaged since.
  StreamSet set;
  const std::uint32_t columns = get32(bytes, 16);
  const std::uint32_t periods = get32(bytes, 20);
  std::size_t at = kFixed;
  const std::size_t names_end = header - 4;
  // Dividing the room left avoids 4 * periods, which would wrap in 32 bits: 0x40000000 periods
  // would seem to need 0 bytes.
  if (columns == 0 || periods == 0 || periods > (names_end - at) / 4)
    fail(kDataError, damaged + "its header does not hold");
  for (std::uint32_t p = 0; p < periods; ++p, at += 4)
    set.periods.push_back(static_cast<std::int32_t>(get32(bytes, at)));
  for (std::uint32_t c = 0; c < columns; ++c) {
    // at never passes names_end, so the subtractions cannot wrap; the first test guards the - 4 in
    // the second. Each name takes at least 4 bytes, so an absurd column count soon fails here.
    if (names_end - at < 4 || get32(bytes, at) > names_end - at - 4)
      fail(kDataError, damaged + "its header does not hold");
    const std::uint32_t length = get32(bytes, at);
    set.columns.emplace_back(bytes.substr(at + 4, length));
    at += 4 + length;
  }
  // The names must end exactly at the checksum, with no bytes left over.
  if (at != names_end) fail(kDataError, damaged + "its header does not hold");

  // Widened first, as 65536 columns by 65536 periods would be 0 in 32 bits. For H = 41 and two
  // streams of 48 bytes, the size must be 41 + 96 = 137.
  const std::uint64_t streams = std::uint64_t{columns} * periods;
  const std::uint64_t size = header + streams * kImage;
  if (bytes.size() != size) {
    fail(kDataError, file +
                         (bytes.size() < size ? "the state file is truncated: "
                                              : "the state file has bytes beyond its end: ") +
                         "its header names " + std::to_string(columns) +
                         (columns == 1 ? " column" : " columns") + " at " +
                         std::to_string(periods) + (periods == 1 ? " period" : " periods") + ", " +
                         std::to_string(size) + " bytes in all, but it holds " +
                         std::to_string(bytes.size()));
  }
  // Only now is memory taken for the streams, their number being borne out by the file's real
  // size.
  set.streams.resize(static_cast<std::size_t>(streams));
  for (std::size_t k = 0; k < set.streams.size(); ++k) {
    const auto *image = reinterpret_cast<const unsigned char *>(bytes.data() + header + k * kImage);
    const int result = library.load(&set.streams[k], image, kImage);
    if (result != QUORVEL_STREAM_OK)
      fail(kDataError, file + stream_name(set, k) + ": " + library.message(result));
    // An image may load well and still be in another's place, so its period is held against the
    // header's.
    const std::int32_t period = set.periods[k % periods];
    if (library.period(&set.streams[k]) != period) {
      fail(kDataError, damaged + "the stream of " + stream_name(set, k) + " is of period " +
                           std::to_string(library.period(&set.streams[k])));
    }
    // Every stream has seen every row.
    if (library.count(&set.streams[k]) != library.count(&set.streams[0])) {
      fail(kDataError, damaged + "its streams have seen different numbers of rows (" +
                           std::to_string(library.count(&set.streams[0])) + " and " +
                           std::to_string(library.count(&set.streams[k])) + ")");
    }
  }
  return set;
}

StreamSet read_state(const StreamLibrary &library, const std::string &path) {
  std::FILE *in = open_input(path);
  if (in == nullptr) {
    // The empty set tells streams_for() that nothing was saved; decode_state() refuses zero
    // columns, so it cannot return one.
    if (errno == ENOENT) return {};  // start afresh; the file is made after the run
    fail(kDataError, path + ": cannot open the state file: " + system_error_text(errno));
  }
  std::string bytes;
  std::array<char, 1 << 16> block;
  for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), in)) != 0;)
    bytes.append(block.data(), got);
  // fread gives 0 at the end and on an error alike. Both the error flag and errno are taken before
  // fclose, which ends the stream and may change errno.
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  std::fclose(in);
  if (failed) fail(kDataError, path + ": cannot read the state file: " + system_error_text(error));
  return decode_state(library, bytes, path);
}

// Saved streams are matched by position, so the same columns or periods in another order are
// refused too. Both differences are gathered into one message.
StreamSet streams_for(const StreamLibrary &library, StreamSet saved,
                      const std::vector<std::string> &columns,
                      const std::vector<std::int32_t> &periods, const std::string &path) {
  if (saved.columns.empty()) {
    StreamSet set{columns, periods, std::vector<quorvel_stream>(columns.size() * periods.size())};
    for (std::size_t k = 0; k < set.streams.size(); ++k)
      library.init(&set.streams[k], periods[k % periods.size()]);
    return set;
  }
  std::string differs;
  if (saved.columns != columns)
    differs =
        "it holds columns " + list(saved.columns) + " where this run filters " + list(columns);
  if (saved.periods != periods) {
    differs += (differs.empty() ? "it holds periods " : ", and periods ") + list(saved.periods) +
               " where this run asks for " + list(periods);
  }
  if (!differs.empty()) {
    fail(kDataError, path + ": the state file is not of this run's filters: " + differs +
                         "; give the same columns and periods, in the same order, or another "
                         "state file");
  }
  return saved;
}

void write_state(const StreamLibrary &library, const std::string &path, const StreamSet &set,
                 bool existed) {
  std::string reason;
  // reason is filled in for the failure message; existed chooses only its ending.
  if (!replace_file(path, encode_state(library, set), reason)) {
    fail(kDataError, path + ": cannot save the state: " + reason +
                         (existed ? "; the file is as it was" : "; no state was saved"));
  }
}

// The series' columns must be in the order of set.columns, as they are found by position and not
// by Column::index. The row count must fit an int32. Each column is pushed once per period, its
// results going to filtered[k].
void push_series(const StreamLibrary &library, StreamSet &set, const Series &series,
                 Filtered &filtered) {
  // May replace the arrays, so the results of an earlier call must be used before the next.
  filtered.reserve(set.streams.size(), series.rows);
  const auto rows = static_cast<std::int32_t>(series.rows);
  for (std::size_t k = 0; k < set.streams.size(); ++k) {
    const Column &column = series.columns[k / set.periods.size()];
    library.push(&set.streams[k], column.values.data(), rows, filtered[k]);
  }
}

}  // namespace quorvel_cli
