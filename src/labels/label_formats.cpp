/*
 * Builds complete printer jobs as strings, appending one command after another. The four
 * piece-label generators turn the JSON request into a PieceFields, then hand it to piece_zpl or
 * piece_cpcl, so raw material and products share one layout per printer language. generateCPCL
 * stands apart and takes its texts as ready strings. Descriptive texts pass through zplEscape or
 * cpclText on their way into a command, while the UUID goes in exactly as given. No state is kept
 * between calls.
 */
#include "labels/label_formats.h"

#include <openssl/rand.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "build_settings.h"
#include "util/utf8.h"

namespace orv::labels {
namespace {

// Limits are in bytes and include the dots: an id of 31 bytes keeps at most 27 and gains "...".
constexpr size_t kIdLimit = 30;    // material code, product id
constexpr size_t kTextLimit = 28;  // every other piece-label text

// Ties go to the even neighbour whatever the thread's floating-point rounding
// mode: floor and x - floor(x) are exact, so nothing here rounds.
double round_half_even(double x) {
  // Infinity and NaN leave here, since infinity minus its own floor would be NaN.
  if (!std::isfinite(x)) return x;
  double lower = std::floor(x);
  double frac = x - lower;
  double r = lower;
  // On a tie, halving tells whether lower is even: 2.5 has lower 2, and 2 / 2 is whole, so it
  // stays 2; 3.5 has lower 3, and 1.5 is not whole, so it becomes 4.
  if (frac > 0.5 || (frac == 0.5 && lower / 2 != std::floor(lower / 2))) r = lower + 1;
  return r == 0 ? std::copysign(0.0, x) : r;  // -0.4 gives -0, as printf does
}

// A whole number the way "%.0f" writes it, without the C locale's say.
std::string whole_number(double x) {
  // The largest double has 309 digits before the point, so with a sign it still fits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Both kinds of piece reduced to the rows a label can show. An empty text means that its row is
// left out, except for id, which is printed regardless.
struct PieceFields {
  std::string id;      // first line
  std::string second;  // seller / product name
  std::string third;   // manufacturer (raw material only)
  std::string lot;
  bool raw = true;
};

// Shortening comes before escaping, so the limits count the text's own bytes and a cut can't split
// an escape pair such as \^.
PieceFields raw_fields(const json::Value& args) {
  return {truncate(strOr(args, "materialCode", ""), kIdLimit),
          truncate(strOr(args, "seller", ""), kTextLimit),
          truncate(strOr(args, "manufacturer", ""), kTextLimit),
          truncate(strOr(args, "manufacturerLotId", ""), kTextLimit), true};
}

// A product has no manufacturer, so third stays empty and the lot takes that row instead.
PieceFields product_fields(const json::Value& args) {
  return {truncate(strOr(args, "productId", ""), kIdLimit),
          truncate(strOr(args, "productName", ""), kTextLimit), "",
          truncate(strOr(args, "lotId", ""), kTextLimit), false};
}

// The position and font go out unescaped because their carets must act as commands; only text is
// data.
std::string zpl_field(const char* position_and_font, std::string_view text) {
  return std::string(position_and_font) + "^FD" + zplEscape(text) + "^FS\n";
}

std::string piece_zpl(const std::string& uuid, const PieceFields& f, const std::string& unit,
                      double quantity) {
  // ^CI28 has the printer read field data as UTF-8, which zplEscape leaves intact.
  std::string out = "^XA\n^CI28\n";
  out += zpl_field("^FO30,20^A0N,32,32", f.id);
  if (!f.second.empty()) out += zpl_field("^FO30,60^A0N,24,24", f.second);
  // The row at 92 holds the manufacturer for raw material but the lot for a product; raw material
  // has its lot further down, at 158.
  if (f.raw) {
    if (!f.third.empty()) out += zpl_field("^FO30,92^A0N,22,22", f.third);
  } else if (!f.lot.empty()) {
    out += zpl_field("^FO30,92^A0N,22,22", "Lot: " + f.lot);
  }
  // A NaN quantity fails this comparison too, so it drops the row just as zero and negative values
  // do.
  if (quantity > 0) out += zpl_field("^FO30,124^A0N,26,26", quantityText(quantity, unit));
  if (f.raw && !f.lot.empty()) out += zpl_field("^FO30,158^A0N,22,22", "Lot: " + f.lot);
  out += "^FO310,18^BQN,2,7^FDQA," + labelLink(uuid) + "^FS\n";
  out += "^PQ1\n^XZ";
  return out;
}

// The same rows as piece_zpl, but the QR code carries the bare UUID instead of the labelLink()
// address, and the UUID is also printed as text. Since uuid is inserted unchanged, it must not
// contain line breaks.
std::string piece_cpcl(const std::string& uuid, const PieceFields& f, const std::string& unit,
                       double quantity) {
  std::string out =
      "! 0 400 400 330 1\nB QR 50 20 M 2 U 6\nMA," + uuid + "\nENDQR\nENCODING UTF-8\n";
  out += "TEXT 2 0 260 20 " + cpclText(f.id) + "\n";
  if (!f.second.empty()) out += "TEXT 2 0 260 60 " + cpclText(f.second) + "\n";
  if (f.raw) {
    if (!f.third.empty()) out += "TEXT 2 0 260 100 " + cpclText(f.third) + "\n";
  } else if (!f.lot.empty()) {
    out += "TEXT 2 0 260 100 Lot: " + cpclText(f.lot) + "\n";
  }
  if (quantity > 0) out += "TEXT 2 0 260 140 " + cpclText(quantityText(quantity, unit)) + "\n";
  if (f.raw && !f.lot.empty()) out += "TEXT 2 0 260 180 Lot: " + cpclText(f.lot) + "\n";
  out += "TEXT 2 0 40 260 " + uuid + "\nFORM\nPRINT\n";
  return out;
}

}  // namespace

std::string generateCPCL(const std::string& code_text, const std::string& name,
                         const std::string& supplier, const std::string& quantity,
                         const std::string& unit, const std::string& lot, const std::string& box) {
  // Cleaned once and used for both the heading and the QR data, so the scanned code matches the
  // printed one.
  const std::string code = cpclText(code_text);
  std::string out = "! 0 200 200 610 1\r\nPAGE-WIDTH 780\r\nCENTER\r\n";
  out += "TEXT 7 0 0 20 " + code + "\r\n";
  out += "TEXT 4 0 0 70 " + cpclText(truncStr(name, 40)) + "\r\n";
  if (!supplier.empty()) out += "TEXT 4 0 0 120 Supplier: " + cpclText(supplier) + "\r\n";
  out += "LEFT\r\n";
  // Here the quantity is text and is printed without rounding; when it is empty, the unit
  // disappears with it.
  if (!quantity.empty())
    out += "TEXT 4 0 20 180 Qty: " + cpclText(quantity) + " " + cpclText(unit) + "\r\n";
  if (!lot.empty()) out += "TEXT 4 0 20 220 Lot: " + cpclText(lot) + "\r\n";
  if (!box.empty()) out += "TEXT 4 0 20 260 Box: " + cpclText(box) + "\r\n";
  out += "CENTER\r\nBARCODE QR 0 320 M 2 U 6\r\n";
  out += "MA," + code + "\r\n";
  out += "ENDQR\r\nPRINT\r\n";
  return out;
}

std::string generateRawMaterialZPL(const std::string& uuid, const json::Value& args,
                                   const std::string& unit, double quantity) {
  return piece_zpl(uuid, raw_fields(args), unit, quantity);
}

std::string generateRawMaterialCPCL(const std::string& uuid, const json::Value& args,
                                    const std::string& unit, double quantity) {
  return piece_cpcl(uuid, raw_fields(args), unit, quantity);
}

std::string generateProductZPL(const std::string& uuid, const json::Value& args,
                               const std::string& unit, double quantity) {
  return piece_zpl(uuid, product_fields(args), unit, quantity);
}

std::string generateProductCPCL(const std::string& uuid, const json::Value& args,
                                const std::string& unit, double quantity) {
  return piece_cpcl(uuid, product_fields(args), unit, quantity);
}

std::string labelLink(const std::string& uuid) {
  std::string base = build::kDefaultBaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/qr/" + uuid;
}

std::string replaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement) {
  // An empty pattern matches everywhere without moving from forward, so the loop below would never
  // end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // The search resumes behind the match in the source text, so inserted text is never scanned
  // again. That lets a replacement contain its own pattern, as when zplEscape doubles backslashes.
  for (size_t at; (at = text.find(pattern, from)) != std::string_view::npos;
       from = at + pattern.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

std::string cpclText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string zplEscape(std::string_view text) {
  // Backslashes must be doubled first. Done last, this step would also double the ones added for ^
  // and ~, turning ^ into \\^ instead of \^.
  std::string out = replaceAll(text, "\\", "\\\\");
  out = replaceAll(out, "^", "\\^");
  return replaceAll(out, "~", "\\~");
}

std::string truncate(std::string_view text, size_t limit) {
  return utf8::shorten(text, limit);
}

std::string truncStr(std::string_view text, size_t limit) {
  return std::string(text.substr(0, utf8::cut(text, limit)));
}

std::string quantityText(double quantity, std::string_view unit) {
  return "Qty: " + whole_number(round_half_even(quantity)) + " " + std::string(unit);
}

std::string strOr(const json::Value& args, const std::string& key, const std::string& def) {
  if (!args.is_object()) return def;
  auto it = args.find(key);
  // A value of another type counts as absent: a lot given as the number 12 yields def, not "12".
  if (it == args.end() || !it->is_string()) return def;
  const auto& s = it->get_ref<const std::string&>();
  return s.empty() ? def : s;
}

std::string generateUUID() {
  unsigned char b[16];
  // Without a working random source no label may be made: two units with
  // the same UUID would be indistinguishable when scanned.
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no cryptographic random source");
  // Overwrites the version and variant bits and keeps the other 122 random: 0xab in byte 6 becomes
  // 0x4b, and 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating null that snprintf writes.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(out, 36);
}

}  // namespace orv::labels
