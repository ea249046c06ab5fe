// Label texts in the two printer languages: the CPCL box label of the label
// commands, and the piece labels (one per physical unit, each with its own
// UUID) in ZPL and CPCL. Pure functions: they neither print nor call out.
#pragma once

#include <string>
#include <string_view>

#include "core/json_encode.h"

namespace orv::labels {

// The box label: CR LF line ends; the name is cut to 40 bytes. Texts go
// through cpclText() and nothing else is escaped.
std::string generateCPCL(const std::string& code, const std::string& name,
                         const std::string& supplier, const std::string& quantity,
                         const std::string& unit, const std::string& lot, const std::string& box);

// Piece labels. args is the print request (materialCode, seller, manufacturer,
// manufacturerLotId for raw material; productId, productName, lotId for a
// product); unit and quantity have already been read from it.
std::string generateRawMaterialZPL(const std::string& uuid, const json::Value& args,
                                   const std::string& unit, double quantity);
std::string generateRawMaterialCPCL(const std::string& uuid, const json::Value& args,
                                    const std::string& unit, double quantity);
std::string generateProductZPL(const std::string& uuid, const json::Value& args,
                               const std::string& unit, double quantity);
std::string generateProductCPCL(const std::string& uuid, const json::Value& args,
                                const std::string& unit, double quantity);

// Where a piece label's QR code points: the web app's base URL (no trailing
// slash) + "/qr/" + the UUID.
std::string labelLink(const std::string& uuid);

// A text on a CPCL command line: a line break in it would end the command and
// start another (a material name from the backend could add printer
// commands), so CR and LF become blanks.
std::string cpclText(std::string_view text);

// Makes a text safe inside ^FD...^FS: \ -> \\, ^ -> \^, ~ -> \~. Other bytes
// (UTF-8 included) stay as they are.
std::string zplEscape(std::string_view text);

// Every non-overlapping occurrence of pattern, scanned from the left.
std::string replaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement);

// Longer than limit bytes: the whole characters that fit in limit - 3
// bytes, and "...".
std::string truncate(std::string_view text, size_t limit);
// The whole characters that fit in limit bytes, no ellipsis.
std::string truncStr(std::string_view text, size_t limit);

// "Qty: N UNIT" with the quantity rounded to a whole number, ties to even.
std::string quantityText(double quantity, std::string_view unit);

// The value of key when it is a non-empty JSON string, else def.
std::string strOr(const json::Value& args, const std::string& key, const std::string& def);

// A random (version 4, RFC 4122 variant) UUID in lower-case hex, 36 characters,
// from the system's cryptographic random source.
std::string generateUUID();

}  // namespace orv::labels
