// Printing piece labels and recording them on the platform, and handing
// label text to the system's print spooler.
#pragma once

#include <optional>
#include <string>

#include "core/client.h"
#include "core/json_encode.h"

namespace orv::labels {

enum class LabelType { RawMaterial, Product };

// "raw_material" or "product".
const char* labelTypeName(LabelType type);

// Why a printer name cannot be handed to lp, or nothing when it can. A name
// starting with "-" would be read as an option, control characters have no
// place in a queue name.
std::optional<std::string> printerNameProblem(const std::string& printer);

// Runs `lp -d PRINTER -o raw` (found on PATH, no shell) with the text on its
// standard input. "sent to printer 'P': OUTPUT" on success, otherwise
// "print failed: ERROR — OUTPUT"; OUTPUT is lp's standard output and error.
std::string sendToPrinter(const std::string& printer, const std::string& text);

// Makes `replicas` piece labels of the given type (1 to 100, each with its own
// UUID), registers their UUIDs with the web app, prints them when a printer is
// named, and describes all of it in one object: commands, format, labelType,
// ok, printStatus, registration, registrationRaw, replicas, uuids. Failures of
// registration and printing are reported inside that object.
json::Value handleLabelPrint(const Client& client, const json::Value& args, LabelType type);

}  // namespace orv::labels
