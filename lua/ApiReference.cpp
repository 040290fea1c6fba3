/*
 * Turns description text into classes with their entries and answers lookups on the result. The
 * constructor reads line by line: an unindented line opens a class or an entry, and the indented
 * lines after it attach to whichever was opened last. Signatures go through parseSignature, which
 * hands each parameter and the result to parseValue. Malformed input ends the parse with a
 * FormatError. The lookups return pointers into the class list, so those stay usable only as long
 * as the reference object does.
 */
#include "ApiReference.h"

#include <cctype>
#include <sstream>

namespace velmora {

// The text of every .api file, generated at build time.
extern const char *const apiDescriptionText;

namespace {

// The casts matter: std::isspace is undefined for negative char values, which non-ASCII bytes can
// be. A carriage return left by CRLF line ends is stripped too.
std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool isIdentifier(const std::string &s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// "name?: type" (type optional) as a value.
bool parseValue(const std::string &text, ApiValue &v) {
    // "size?: int" gives name "size", type "int" and optional set. Without a colon the type stays
    // empty, but a colon with nothing after it is rejected.
    const std::string s = trim(text);
    const size_t colon = s.find(':');
    std::string name = trim(s.substr(0, colon));
    if (colon != std::string::npos) v.type = trim(s.substr(colon + 1));
    if (!name.empty() && name.back() == '?') {
        v.optional = true;
        name.pop_back();
    }
    v.name = name;
    return isIdentifier(name) && (colon == std::string::npos || !v.type.empty());
}

// "name(a, b: int) -> r: float" into the entry; false when malformed.
bool parseSignature(const std::string &text, ApiEntry &e) {
    const size_t open = text.find('(');
    // The search starts at the opening parenthesis, so a ")" before it is not taken as the end of
    // the list.
    const size_t close = text.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return false;
    // The name may still hold a "Class." prefix here; the constructor splits and checks it.
    e.name = trim(text.substr(0, open));
    const std::string inside = trim(text.substr(open + 1, close - open - 1));
    if (!inside.empty()) {
        std::stringstream list(inside);
        std::string item;
        while (std::getline(list, item, ',')) {
            ApiValue p;
            if (!parseValue(item, p)) return false;
            e.parameters.push_back(p);
        }
    }
    const std::string rest = trim(text.substr(close + 1));
    if (rest.empty()) return true;
    if (rest.compare(0, 2, "->") != 0) return false;
    // An arrow with nothing after it fails, because parseValue needs a name.
    return parseValue(rest.substr(2), e.result);
}

}  // namespace

std::string ApiEntry::parameterNames() const {
    std::string names;
    for (const ApiValue &p : parameters) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

const ApiEntry *ApiClass::find(const std::string &entryName, ApiEntry::Kind kind) const {
    for (const ApiEntry &e : entries)
        if (e.kind == kind && e.name == entryName) return &e;
    return nullptr;
}

// A method wins when a class has both a method and a function of this name.
const ApiEntry *ApiClass::findCallable(const std::string &entryName) const {
    const ApiEntry *e = find(entryName, ApiEntry::METHOD);
    return e != nullptr ? e : find(entryName, ApiEntry::FUNCTION);
}

const ApiClass *ApiReference::findClass(const std::string &name) const {
    for (const ApiClass &c : classes_)
        if (c.name == name) return &c;
    return nullptr;
}

// Adding a class may reallocate the list, so a returned reference holds only until the next call
// that adds one. The constructor therefore keeps indices across lines.
ApiClass &ApiReference::classNamed(const std::string &name) {
    for (ApiClass &c : classes_)
        if (c.name == name) return c;
    classes_.push_back(ApiClass{});
    classes_.back().name = name;
    return classes_.back();
}

ApiReference::ApiReference(const std::string &text) {
    std::stringstream in(text);
    std::string raw, file = "(text)";
    int lineNo = 0;
    // Where indented lines go: an entry (class index, entry index) or a class (entry -1).
    int cls = -1, entry = -1, current = -1;
    auto fail = [&](const std::string &why) {
        throw FormatError(file + ":" + std::to_string(lineNo) + ": " + why);
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        if (raw.compare(0, 6, "@file ") == 0) {
            file = trim(raw.substr(6));
            // The next line counts as 1 again, and clearing the indices keeps a new file's entries
            // from landing in the previous file's class.
            lineNo = 0;
            cls = entry = current = -1;
            continue;
        }
        const std::string line = trim(raw);
        // Skipping blank lines here also ensures that raw[0] exists below. Indented "#" lines are
        // comments as well.
        if (line.empty() || line[0] == '#') continue;

        if (std::isspace(static_cast<unsigned char>(raw[0]))) {
            if (cls < 0) fail("text outside a class or entry");
            ApiClass &c = classes_[static_cast<size_t>(cls)];
            if (entry < 0) {
                if (c.summary.empty())
                    c.summary = line;
                else
                    c.details.push_back(line);
                continue;
            }
            ApiEntry &e = c.entries[static_cast<size_t>(entry)];
            const size_t colon = line.find(": ");
            // Only a prefix that names a parameter or the result counts as a label. Other text
            // containing ": " falls through and is kept as summary or detail.
            if (colon != std::string::npos) {
                const std::string name = line.substr(0, colon);
                ApiValue *target = e.result.name == name ? &e.result : nullptr;
                for (ApiValue &p : e.parameters)
                    if (p.name == name) target = &p;
                if (target != nullptr) {
                    if (!target->text.empty()) fail("'" + name + "' is described twice");
                    target->text = trim(line.substr(colon + 2));
                    continue;
                }
            }
            if (e.summary.empty())
                e.summary = line;
            else
                e.details.push_back(line);
            continue;
        }

        const size_t space = line.find(' ');
        const std::string keyword = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : trim(line.substr(space + 1));
        if (keyword == "class") {
            if (!isIdentifier(rest) && rest != SHARED) fail("bad class name '" + rest + "'");
            // A class may be opened again: its entries accumulate, the first file name stays, and
            // further class text goes to the details once a summary exists.
            ApiClass &c = classNamed(rest);
            if (c.file.empty()) c.file = file;
            cls = current = static_cast<int>(&c - classes_.data());
            entry = -1;
            continue;
        }
        ApiEntry e;
        e.file = file;
        e.line = lineNo;
        int owner = current;
        if (keyword == "method" || keyword == "function") {
            e.kind = keyword == "method" ? ApiEntry::METHOD : ApiEntry::FUNCTION;
            if (!parseSignature(rest, e)) fail("bad signature '" + rest + "'");
            const size_t dot = e.name.find('.');
            // For "FloatArray.new" the owner becomes FloatArray and the name "new", while current
            // is untouched, so a later plain method still joins the last `class` line. With two
            // dots, "A.B.c" leaves "B.c", which the identifier check rejects.
            if (dot != std::string::npos) {
                const std::string className = e.name.substr(0, dot);
                e.name = e.name.substr(dot + 1);
                if (!isIdentifier(className)) fail("bad class name '" + className + "'");
                owner = static_cast<int>(&classNamed(className) - classes_.data());
                if (classes_[static_cast<size_t>(owner)].file.empty()) classes_[static_cast<size_t>(owner)].file = file;
            }
            if (!isIdentifier(e.name)) fail("bad name '" + e.name + "'");
            // Description lines find their target by name alone, so a shared name would be
            // ambiguous. A missing result has an empty name and cannot match a parameter.
            for (const ApiValue &p : e.parameters)
                if (p.name == e.result.name) fail("the result of '" + e.name + "' has the name of a parameter");
        } else if (keyword == "constant") {
            e.kind = ApiEntry::CONSTANT;
            e.name = rest;
            if (!isIdentifier(e.name)) fail("bad constant name '" + rest + "'");
        } else {
            fail("unknown keyword '" + keyword + "' (class, method, function or constant expected)");
        }
        if (owner < 0) fail("'" + e.name + "' comes before any class");
        ApiClass &c = classes_[static_cast<size_t>(owner)];
        // Uniqueness is per name and kind, so a method and a function may share a name.
        if (c.find(e.name, e.kind) != nullptr) fail("'" + c.name + "." + e.name + "' is described twice");
        c.entries.push_back(e);
        // Indented lines now go to this entry, even when its owner is not the current class.
        cls = owner;
        entry = static_cast<int>(c.entries.size()) - 1;
    }
    // A missing summary shows only once all the text is read. By then lineNo has moved on, so the
    // message uses the position stored in the entry.
    for (const ApiClass &c : classes_)
        for (const ApiEntry &e : c.entries)
            if (e.summary.empty())
                throw FormatError(e.file + ":" + std::to_string(e.line) + ": '" + c.name + "." + e.name +
                                  "' has no line of meaning");
}

const ApiReference &ApiReference::builtIn() {
    // Parsed on the first call and kept until the program ends. If parsing throws, the static
    // stays uninitialized and the next call tries again.
    static const ApiReference reference(apiDescriptionText);
    return reference;
}

}  // namespace velmora
