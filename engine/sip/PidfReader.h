#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A presence document (PIDF, RFC 3863) as the engine reads it: its entity and its tuples in document order.
struct PidfTuple {
    std::string id;
    // Every attribute of the tuple element, by its name as written ("prefix:name" for a prefixed one).
    std::map<std::string, std::string> attributes;
    std::string basic;     // text of status/basic
    std::string contact;
    std::string note;      // the tuple's first note
    std::string timestamp;
};

// Whether the tuple's basic status is "open" (blanks around it aside).
bool IsOpen(const PidfTuple& tuple);

struct PidfDocument {
    std::string entity;
    std::vector<PidfTuple> tuples;
};

// Bodies larger than this are not parsed.
inline constexpr std::size_t kMaxPidfBytes = 64 * 1024;
// Elements nested deeper than this stop the parse.
inline constexpr int kMaxPidfDepth = 32;

// Reads a whole PIDF body, streaming, with no state outside the call. Elements count when they are in the
// PIDF namespace or in none; others, and what they hold, are passed over. The document is read in UTF-8
// whatever it declares. Nothing when the body is larger than kMaxPidfBytes, is no well-formed XML, has a
// document type declaration (so no entity of its own is ever expanded), nests deeper than kMaxPidfDepth,
// or has a root other than "presence".
std::optional<PidfDocument> ReadPidf(std::string_view body);
