/*
 * Decides which texts may serve as asset names and member paths, and finds numbered alternatives
 * when a name is taken. Decoding goes through next_cp, which turns invalid UTF-8 into U+FFFD
 * instead of failing, so the checks work on code points while the size limits count bytes. A
 * requested name is first cleaned by validate_name, whose returned text is the one to go on with,
 * and then compared by resolve_name_clash in its folded form. The clash checks hold only if the
 * caller filled its set with fold and the same lower flag.
 */
#include "lib/library/names.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace kestrin::library {

namespace {

// ASCII text is already in NFC, so nfc and fold use this to skip ICU. The loop variable must be
// unsigned: with a signed char, bytes from 0x80 up would compare as negative and pass.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Decodes one code point at i (advancing i); invalid bytes give U+FFFD.
char32_t next_cp(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t idx = static_cast<int32_t>(i);
  // Needs i < s.size(), as the macro reads the first byte without a bounds check. On an ill-formed
  // sequence it sets c negative but still moves idx forward, so loops built on this always end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The code point that ends at `end` and where it starts.
std::size_t prev_start(std::string_view s, std::size_t end) {
  // Needs end > 0, or the first decrement wraps around. It steps back over continuation bytes
  // (10xxxxxx): for "é" (C3 A9) with end 2 it passes A9 and stops at 0 on C3.
  std::size_t i = end;
  do {
    --i;
  } while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80);
  return i;
}

// Four bytes hold the longest UTF-8 sequence. The error flag can go unread because next_cp yields
// only encodable code points or U+FFFD.
void append_utf8(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t len = 0;
  [[maybe_unused]] UBool err = false;
  U8_APPEND(buf, len, 4, static_cast<UChar32>(c), err);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

// Composes by way of UTF-16: "e" plus U+0301 (65 CC 81) becomes "é" (C3 A9), so the byte length
// can change. If ICU reports a failure the input bytes come back as they were.
std::string nfc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(st);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  if (U_FAILURE(st)) return std::string(s);
  // Already normalized text still goes through lossy_utf8, because u had its invalid bytes
  // replaced on conversion and s did not. Returning s would let those bytes through.
  if (n->isNormalized(u, st) && U_SUCCESS(st)) return lossy_utf8(s);
  // ICU functions do nothing when handed a failed status, so an error from isNormalized must be
  // cleared before normalize runs.
  st = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(u, st);
  if (U_FAILURE(st)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

// U+FEFF does not have the White_Space property, so it has to be named separately.
bool trims_as_name(char32_t c) {
  return is_white_space(c) || c == 0xFEFF;
}

std::string trim_if(std::string_view s, bool (*pred)(char32_t)) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!pred(next_cp(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  // Stopping at b keeps the two scans from crossing, so a text the predicate accepts throughout
  // gives an empty string. For " Kick " b ends at 1 and e at 5, which leaves "Kick".
  while (e > b) {
    std::size_t st = prev_start(s, e);
    std::size_t i = st;
    if (!pred(next_cp(s, i))) break;
    e = st;
  }
  return std::string(s.substr(b, e - b));
}

bool printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& i) {
  return next_cp(text, i);
}

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string trim_white(std::string_view text) {
  return trim_if(text, is_white_space);
}

bool is_blank(std::string_view text) {
  return trim_white(text).empty();
}

bool has_white_space_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_cp(text, i);
    if (is_white_space(c) || is_control(c)) return true;
  }
  return false;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    // One invalid byte can grow to the three bytes of U+FFFD, so the reserved size is only a
    // starting point.
    append_utf8(out, next_cp(bytes, i));
  }
  return out;
}

std::string fold(std::string_view text, bool lower) {
  if (is_ascii(text)) {
    std::string out(text);
    if (lower)
      for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string n = nfc(text);
  if (!lower) return n;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(n.data(), n.size()));
  // The root locale keeps folds independent of the system's language; under Turkish rules "I"
  // would not become "i", and the same two names could clash on one machine and not on another.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = next_cp(text, i);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (!printable(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      append_utf8(out, c);
  }
  out += "\"";
  return out;
}

Result<std::string> validate_name(std::string_view name, std::optional<std::uint32_t> max_bytes) {
  std::string cleaned = nfc(trim_if(name, trims_as_name));
  if (cleaned.empty()) return std::unexpected(Error(ErrorKind::kInvalidName, "the name is empty"));
  for (std::size_t i = 0; i < cleaned.size();) {
    char32_t c = next_cp(cleaned, i);
    if (is_control(c) || c == U'/' || c == U'\\')
      return std::unexpected(Error(ErrorKind::kInvalidName,
                                   quoted_form(cleaned) + " has a slash or a control character"));
  }
  // The limit is applied after trimming and NFC, so " Kick " passes a limit of 4 bytes.
  if (max_bytes && cleaned.size() > *max_bytes)
    return std::unexpected(
        Error(ErrorKind::kInvalidName,
              quoted_form(cleaned) + " is longer than " + std::to_string(*max_bytes) + " bytes"));
  return cleaned;
}

Result<void> validate_member_path(std::string_view path) {
  auto bad = [&](std::string_view reason) {
    return std::unexpected(Error::invalid_path(quoted_form(path) + ": " + std::string(reason)));
  };
  if (path.empty()) return bad("empty");
  if (path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find(':') != std::string_view::npos)
    return bad("must be relative with forward slashes");
  for (std::size_t i = 0; i < path.size();)
    if (is_control(next_cp(path, i))) return bad("control character");
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A trailing slash is caught here too: for "a/" the last round starts at 2, the end of the
    // text, and finds an empty segment. Refusing empty segments first also makes the back() calls
    // below valid.
    if (seg.empty() || seg == "." || seg == "..") return bad("empty, `.` or `..` segment");
    if (seg.back() == ' ' || seg.back() == '.')
      return bad("a segment ends with a space or a full stop");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

std::string numbered(std::string_view base, std::string_view ext, std::uint32_t n,
                     std::optional<std::uint32_t> max_bytes) {
  const std::string suffix = " " + std::to_string(n) + std::string(ext);
  std::string b(base);
  if (max_bytes) {
    // With base "Snare", ext ".wav", n 2 and a limit of 10, the suffix " 2.wav" takes 6 bytes,
    // which leaves room for "Snar". A suffix that fills the limit by itself leaves no base, and
    // the result then starts with a space.
    const std::size_t room = suffix.size() >= *max_bytes ? 0 : *max_bytes - suffix.size();
    if (b.size() > room) {
      // b[cut] is the first byte to be dropped. If it is a continuation byte, the cut would split
      // a character, so it moves back to that character's start.
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(b[cut]) & 0xC0) == 0x80) --cut;
      b.resize(cut);
    }
  }
  // Trimming comes after the cut because the cut can expose a space: "Kick drum" cut to 5 bytes is
  // "Kick ", which would give two spaces before the number.
  std::size_t e = b.size();
  while (e > 0) {
    std::size_t st = prev_start(b, e);
    std::size_t i = st;
    if (!trims_as_name(next_cp(b, i))) break;
    e = st;
  }
  b.resize(e);
  return b + suffix;
}

Result<std::pair<std::string, bool>> resolve_name_clash(const KindRegistration& kind,
                                                        const std::string& name,
                                                        OnNameClash on_clash,
                                                        const NameSet& in_use) {
  const bool lower = kind.case_insensitive_names;
  if (!in_use.contains(fold(name, lower))) return std::pair{name, false};
  auto taken = [&] { return std::unexpected(Error(ErrorKind::kNameTaken, name)); };
  if (on_clash == OnNameClash::kRefuse || kind.relocation != Relocation::kKeepBoth) return taken();
  // Numbering starts at 2, the unnumbered name counting as the first. With "kick" and "kick 2" in
  // a case-insensitive set, "Kick" comes back as "Kick 3".
  for (std::uint32_t n = 2; n <= 99'999; ++n) {
    std::string candidate = numbered(name, "", n, kind.max_name_bytes);
    // A leading space means the byte limit left nothing of the name. Higher numbers only need more
    // room, so the search ends as name-taken.
    if (candidate.empty() || candidate.front() == ' ') break;
    if (!in_use.contains(fold(candidate, lower))) return std::pair{std::move(candidate), true};
  }
  return taken();
}

std::pair<std::string, std::string> split_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // A leading full stop does not start an extension, so ".kit" stays whole, while "kick.tar.gz"
  // splits into "kick.tar" and ".gz".
  if (dot == std::string_view::npos || dot == 0) return {std::string(file_name), ""};
  return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot))};
}

std::optional<std::string> keep_both_locator(std::string_view locator, const KindRegistration& kind,
                                             const NameSet& occupied_folded) {
  const auto sep = locator.find_last_of("/\\");
  // The folder keeps its separator, so it can be joined to the new file name unchanged. The byte
  // limit applies to the file name alone, but the whole locator is folded for the lookup, so the
  // set must hold whole folded locators.
  const std::string_view folder =
      sep == std::string_view::npos ? std::string_view{} : locator.substr(0, sep + 1);
  const std::string_view file = sep == std::string_view::npos ? locator : locator.substr(sep + 1);
  auto [stem, ext] = split_extension(file);
  for (std::uint32_t n = 2; n <= 99'999; ++n) {
    std::string part = numbered(stem, ext, n, kind.max_name_bytes);
    // Nothing of the stem is left (" 10.wav"): stop, as the name numbering does.
    if (part.empty() || part.front() == ' ') return std::nullopt;
    std::string candidate = std::string(folder) + part;
    if (!occupied_folded.contains(fold(candidate, kind.case_insensitive_names))) return candidate;
  }
  return std::nullopt;
}

Result<void> check_relocation(const KindRegistration& kind, std::string_view current_name,
                              std::string_view new_name) {
  switch (kind.relocation) {
    case Relocation::kNone:
      return std::unexpected(Error(ErrorKind::kRelocationRefused, kind.label + " names are fixed"));
    case Relocation::kInPlaceShorter:
      // Lengths are in bytes: "Bass" to "Basé" goes from 4 to 5 and is refused.
      if (new_name.size() > current_name.size())
        return std::unexpected(
            Error(ErrorKind::kRelocationRefused,
                  kind.label + " names can only stay the same length or get shorter"));
      return {};
    case Relocation::kKeepBoth:
      return {};
  }
  return {};
}

}  // namespace kestrin::library
