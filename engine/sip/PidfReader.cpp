#include "engine/sip/PidfReader.h"

#include "common/AsciiText.h"

#include <expat.h>

#include <memory>

namespace {

constexpr char kSeparator = ' '; // no namespace URI holds a blank
constexpr std::string_view kPidfNamespace = "urn:ietf:params:xml:ns:pidf";

// An element or attribute name as expat reports it with triplets: "uri local prefix", "uri local" or "local".
struct XmlName {
    std::string_view uri;
    std::string_view local;
    std::string_view prefix;
};

XmlName split(const XML_Char* raw)
{
    std::string_view text(raw);
    const size_t first = text.find(kSeparator);
    if (first == std::string_view::npos)
        return {{}, text, {}};
    XmlName name {text.substr(0, first), text.substr(first + 1), {}};
    const size_t second = name.local.find(kSeparator);
    if (second != std::string_view::npos) {
        name.prefix = name.local.substr(second + 1);
        name.local = name.local.substr(0, second);
    }
    return name;
}

// The element's local name when it counts (PIDF namespace or none); empty when it is foreign.
std::string_view pidfName(const XML_Char* raw)
{
    const XmlName name = split(raw);
    return name.uri.empty() || name.uri == kPidfNamespace ? name.local : std::string_view();
}

// Where in the document the reader stands, and what it has read so far.
struct Reader {
    XML_Parser parser = nullptr;
    PidfDocument document;
    bool failed = false;
    int depth = 0;
    // Depths of the elements that matter at the moment (0: not inside one).
    int tupleDepth = 0;
    int statusDepth = 0;
    // The text being collected, and the depth of the element it belongs to.
    std::string* text = nullptr;
    int textDepth = 0;
    bool noteTaken = false;

    void Fail()
    {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }

    void Start(const XML_Char* rawName, const XML_Char** attributes)
    {
        if (++depth > kMaxPidfDepth)
            return Fail();
        const std::string_view name = pidfName(rawName);
        if (depth == 1) {
            if (name != "presence")
                return Fail();
            for (const XML_Char** a = attributes; a[0]; a += 2) {
                if (split(a[0]).uri.empty() && split(a[0]).local == "entity")
                    document.entity = a[1];
            }
            return;
        }
        if (depth == 2 && name == "tuple") {
            tupleDepth = depth;
            noteTaken = false;
            PidfTuple& tuple = document.tuples.emplace_back();
            for (const XML_Char** a = attributes; a[0]; a += 2) {
                const XmlName attribute = split(a[0]);
                const std::string key = attribute.prefix.empty()
                    ? std::string(attribute.local)
                    : std::string(attribute.prefix) + ":" + std::string(attribute.local);
                tuple.attributes[key] = a[1];
                if (attribute.uri.empty() && attribute.local == "id")
                    tuple.id = a[1];
            }
            return;
        }
        if (!tupleDepth || text)
            return;
        PidfTuple& tuple = document.tuples.back();
        if (depth == tupleDepth + 1) {
            if (name == "status")
                statusDepth = depth;
            else if (name == "contact")
                Collect(tuple.contact);
            else if (name == "timestamp")
                Collect(tuple.timestamp);
            else if (name == "note" && !noteTaken) {
                noteTaken = true;
                Collect(tuple.note);
            }
        } else if (statusDepth && depth == statusDepth + 1 && name == "basic") {
            Collect(tuple.basic);
        }
    }

    void Collect(std::string& target)
    {
        target.clear();
        text = &target;
        textDepth = depth;
    }

    void End()
    {
        if (text && depth == textDepth)
            text = nullptr;
        if (depth == statusDepth)
            statusDepth = 0;
        if (depth == tupleDepth)
            tupleDepth = 0;
        --depth;
    }

    void Text(const XML_Char* data, int length)
    {
        // Only the element's own text, not that of elements inside it.
        if (text && depth == textDepth)
            text->append(data, static_cast<size_t>(length));
    }
};

void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
{
    static_cast<Reader*>(self)->Start(name, attributes);
}

void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->End(); }

void XMLCALL onText(void* self, const XML_Char* data, int length) { static_cast<Reader*>(self)->Text(data, length); }

// A document type declaration is where entities are declared: refusing it refuses every entity
// expansion (nested ones, external ones) before any takes place.
void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Reader*>(self)->Fail();
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

bool IsOpen(const PidfTuple& tuple) { return common::trimAsciiSpace(tuple.basic) == "open"; }

std::optional<PidfDocument> ReadPidf(std::string_view body)
{
    if (body.empty() || body.size() > kMaxPidfBytes)
        return std::nullopt;
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kSeparator));
    if (!parser)
        return std::nullopt;
    Reader reader;
    reader.parser = parser.get();
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
    if (status != XML_STATUS_OK || reader.failed)
        return std::nullopt;
    return std::move(reader.document);
}
