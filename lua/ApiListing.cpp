/*
 * Builds the help texts and the Markdown reference of the scripting API, and checks the
 * descriptions against what scripts can really call. For registered classes membersOf reads the
 * reflection tables of the class template in host_ and attaches the matching entries of ref_; for
 * other names it has the descriptions alone. The describing, Markdown and nearest-name paths all
 * work from those member lists, which are built anew on each call and point into the reference, so
 * the reference must outlive them. The problems check goes further and reads the live Lua tables
 * of the host classes and the library, so it needs a state in which they are already set up.
 */
#include "ApiListing.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "ObjectRegistry.h"
#include "ScriptRuntime.h"
#include "vokhost/Invoke.h"

namespace velmora {

namespace {

// The host classes scripts use, as the command binds them.
struct HostClass {
    // Serves as heading, as key into the descriptions and, in problems, as the name of the Lua
    // global to inspect, so it must match all three.
    const char *name;
    // Selects the metatable from which problems reads the methods.
    uint32_t classId;
};
// The order here is the order of the listings. A host class left out appears in neither the
// overview nor the Markdown reference, and problems does not check its bindings.
const HostClass HOST_CLASSES[] = {
    {"String", VOK_CLASSID_STRING},           {"FloatArray", VOK_CLASSID_FLOATARRAY},
    {"IntArray", VOK_CLASSID_INTARRAY},       {"ObjectArray", VOK_CLASSID_OBJECTARRAY},
    {"ValueBox", VOK_CLASSID_VALUEOBJECT},    {"Envelope", vokhost::Host::CLASSID_ENVELOPE},
};
// Both the Lua global that holds the functions and the name of their group in the descriptions.
const char *const LIBRARY = "velmora";

// An empty result stands for "no type": void and unknown codes give it, and the signature code
// then leaves out the colon or the arrow.
std::string typeName(uint32_t code, const char *objectType) {
    switch (code) {
    case VOK_TYPE_INT:
        return "int";
    case VOK_TYPE_FLOAT:
        return "float";
    case VOK_TYPE_OBJECT:
        return objectType != nullptr && *objectType != '\0' ? objectType : "object";
    case VOK_TYPE_STRING:  // a value cell: the Lua value it holds
        return "value";
    default:
        return "";
    }
}

// The shortest decimal text that reads back as the same float.
std::string floatText(float v) {
    // Nine significant digits identify every finite float, so the loop finds an exact text for
    // each of them; 0.1f already stops at one digit. A NaN equals nothing and keeps the ninth
    // attempt.
    char buffer[32];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(v));
        if (std::strtof(buffer, nullptr) == v) break;
    }
    std::string s = buffer;
    // Marks whole numbers as floats: 1 becomes "1.0". A text with a point or an exponent stays as
    // it is, such as "4.4e+02" for 440, and the "n" in the search set keeps "inf" and "nan" from
    // gaining a fraction.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string intText(int32_t v) {
    std::string s = std::to_string(v);
    // Negative numbers and those above 65535 get their bit pattern as well: 65536 gives "65536
    // (0x10000)" and -1 gives "-1 (0xFFFFFFFF)".
    if (v < 0 || v >= 0x10000) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<uint32_t>(v));
        s += std::string(" (") + hex + ")";
    }
    return s;
}

// Either part may be missing: the name alone, the type alone, or nothing at all when both are
// empty.
std::string valueText(const ApiValue &v) {
    if (v.type.empty()) return v.name;
    return v.name.empty() ? v.type : v.name + ": " + v.type;
}

std::string signatureOf(const std::vector<ApiValue> &parameters, const ApiValue &result) {
    std::string s = "(";
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) s += ", ";
        const ApiValue &p = parameters[i];
        // The question mark belongs between name and type, as in "rate?: int", so optional
        // parameters cannot go through valueText.
        s += p.optional ? p.name + "?" + (p.type.empty() ? "" : ": " + p.type) : valueText(p);
    }
    s += ")";
    if (!result.name.empty() || !result.type.empty()) s += " -> " + valueText(result);
    return s;
}

std::string lower(std::string s) {
    // tolower is defined only for unsigned char values and EOF; without the inner cast a byte
    // above 127 could arrive as a negative number.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The string keys of the table at idx whose values are functions (or, with
// functions false, whose values are not).
std::set<std::string> fieldNames(lua_State *L, int idx, bool functions) {
    std::set<std::string> names;
    // A relative index such as -1 would mean another slot as soon as the nil key below is pushed.
    idx = lua_absindex(L, idx);
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // The key's type is tested before lua_tostring touches it, because that call turns a
        // number key into a string in place, which would confuse the next lua_next.
        if (lua_type(L, -2) == LUA_TSTRING && (lua_type(L, -1) == LUA_TFUNCTION) == functions)
            names.insert(lua_tostring(L, -2));
        // Drops the value and keeps the key, from which lua_next continues. The last lua_next
        // removes the key itself, so the stack ends as it began.
        lua_pop(L, 1);
    }
    return names;
}

}  // namespace

// One line of a listing: a method, function or constant as it is called,
// with the entry that describes it (null when none does).
struct ApiListing::Member {
    ApiEntry::Kind kind;
    std::string name;
    std::string signature;  // "(a: int) -> b: float"; a constant's value
    // Not owned: it points to an entry inside the ApiReference.
    const ApiEntry *entry;
};

// Looks in the class's own entries first and in the shared group only when the class has no such
// callable. An own entry with the wrong number of parameters therefore gives "" and does not fall
// back to the shared one.
std::string ApiListing::parameterNames(const std::string &className, const std::string &method, size_t count) {
    const ApiReference &ref = ApiReference::builtIn();
    const ApiEntry *e = nullptr;
    if (const ApiClass *c = ref.findClass(className)) e = c->findCallable(method);
    if (e == nullptr)
        if (const ApiClass *shared = ref.findClass(ApiReference::SHARED)) e = shared->findCallable(method);
    // Names are used only when they fit one to one: a description with two names for a method of
    // three parameters gives "", since there is no telling which one is missing.
    if (e == nullptr || e->parameters.size() != count) return "";
    return e->parameterNames();
}

std::vector<ApiListing::Member> ApiListing::membersOf(const std::string &className) const {
    std::vector<Member> members;
    const ApiClass *described = ref_.findClass(className);
    const ApiClass *shared = ref_.findClass(ApiReference::SHARED);
    const uint32_t id = host_.classIdOf(className);
    // Host classes, the library and unknown names take this branch. Their members come from the
    // descriptions alone, so anything undescribed is absent here, and a name without a description
    // gives an empty list.
    if (id == 0 || !host_.isRegisteredClass(id)) {
        if (described != nullptr)
            for (const ApiEntry &e : described->entries)
                members.push_back({e.kind, e.name, e.kind == ApiEntry::CONSTANT ? "" : signatureOf(e.parameters, e.result), &e});
        return members;
    }

    // The class's own entry wins over a shared one of the same name. The kind is part of the
    // lookup, so a function's entry does not describe a method.
    auto entryFor = [&](const std::string &name, ApiEntry::Kind kind) -> const ApiEntry * {
        const ApiEntry *e = described != nullptr ? described->find(name, kind) : nullptr;
        if (e == nullptr && shared != nullptr) e = shared->find(name, kind);
        return e;
    };
    VOK_Object *tmpl = host_.classTemplate(id);
    for (const vokhost::MethodRef &m : vokhost::methodsOf(tmpl)) {
        if (m.name == nullptr) continue;
        const ApiEntry *e = entryFor(m.name, ApiEntry::METHOD);
        // With a differing count the parameters are shown as arg1, arg2 and so on. The entry stays
        // attached all the same, so its summary is still printed and problems can report the
        // mismatch.
        const bool named = e != nullptr && e->parameters.size() == m.numParameters;
        std::vector<ApiValue> parameters;
        for (uint32_t p = 0; p < m.numParameters; ++p) {
            ApiValue v;
            v.name = named ? e->parameters[p].name : "arg" + std::to_string(p + 1);
            // Without a type table the code is 0, which typeName turns into no type, leaving just
            // the parameter's name.
            v.type = typeName(m.parameterTypes != nullptr ? m.parameterTypes[p] : 0,
                              m.parameterObjectTypes != nullptr ? m.parameterObjectTypes[p] : nullptr);
            parameters.push_back(v);
        }
        ApiValue result;
        result.type = typeName(m.returnType, nullptr);
        // The reflection tables decide whether there is a result; a result name described for a
        // void method is not shown.
        if (!result.type.empty() && e != nullptr) result.name = e->result.name;
        members.push_back({ApiEntry::METHOD, m.name, signatureOf(parameters, result), e});
    }
    // What the command adds to every module class.
    members.push_back({ApiEntry::METHOD, "delete", "()", entryFor("delete", ApiEntry::METHOD)});
    // A result with a type and no name makes the signature read "() -> StRange" for the class
    // StRange.
    ApiValue made;
    made.type = className;
    members.push_back({ApiEntry::FUNCTION, "new", signatureOf({}, made), entryFor("new", ApiEntry::FUNCTION)});

    const uint32_t k = tmpl->vokConstantGetNum();
    const char *const *names = tmpl->vokConstantGetNames();
    const uint32_t *types = tmpl->vokConstantGetTypes();
    const _vokmemptr values = tmpl->vokConstantGetValues();
    // Names, types and values are parallel arrays of k elements, so constants are listed only when
    // all three are present.
    if (k > 0 && names != nullptr && types != nullptr && values.any != nullptr)
        for (uint32_t i = 0; i < k; ++i) {
            if (names[i] == nullptr) continue;
            // The type code selects how the element is read. Values are 4 bytes apart in the
            // 64-bit build too, unlike argument slots, which widen to a pointer. A constant of
            // another type is shown as "?".
            const std::string value = types[i] == VOK_TYPE_INT     ? intText(values.i32[i])
                                      : types[i] == VOK_TYPE_FLOAT ? floatText(values.f32[i])
                                                                   : "?";
            members.push_back({ApiEntry::CONSTANT, names[i], value, entryFor(names[i], ApiEntry::CONSTANT)});
        }
    return members;
}

std::string ApiListing::overview() const {
    std::string out = "Module classes:\n";
    auto line = [&](const std::string &name) {
        const ApiClass *c = ref_.findClass(name);
        std::string s = "  " + name;
        // Summaries line up at a column 20 characters after the indent: "StRange" gets 13 spaces.
        // Names of 20 characters or more get one space, which also keeps the unsigned subtraction
        // from wrapping.
        if (c != nullptr && !c->summary.empty()) s += std::string(name.size() < 20 ? 20 - name.size() : 1, ' ') + c->summary;
        out += s + "\n";
    };
    for (uint32_t id : host_.registeredClasses()) line(host_.classNameOf(id));
    out += "Host classes:\n";
    for (const HostClass &h : HOST_CLASSES) line(h.name);
    out += "Functions:\n";
    line(LIBRARY);
    out += "Details: velmora --list CLASS (or velmora.help(\"CLASS\") in a script).\n";
    return out;
}

// One member as the listings show it: the call, then its meaning indented.
std::string ApiListing::memberText(const Member &m, const std::string &prefix) {
    // The prefix goes before functions only, since methods are called on an object. The two
    // leading spaces are part of the format: describe cuts them off to put the class name there.
    std::string out = "  ";
    if (m.kind == ApiEntry::CONSTANT)
        out += m.name + (m.signature.empty() ? "" : " = " + m.signature) + "\n";
    else
        out += (m.kind == ApiEntry::FUNCTION ? prefix : std::string()) + m.name + m.signature + "\n";
    if (m.entry == nullptr) return out + "      (no description)\n";
    out += "      " + m.entry->summary + "\n";
    for (const std::string &d : m.entry->details) out += "      " + d + "\n";
    for (const ApiValue &p : m.entry->parameters)
        if (!p.text.empty()) out += "      " + p.name + ": " + p.text + "\n";
    if (!m.entry->result.text.empty())
        out += "      returns " + (m.entry->result.name.empty() ? std::string() : m.entry->result.name + ": ") +
               m.entry->result.text + "\n";
    return out;
}

std::string ApiListing::describeClass(const std::string &className) const {
    const ApiClass *c = ref_.findClass(className);
    std::string out = className;
    if (c != nullptr && !c->summary.empty()) out += ": " + c->summary;
    out += "\n";
    if (c != nullptr)
        for (const std::string &d : c->details) out += "  " + d + "\n";
    const std::vector<Member> members = membersOf(className);
    // Indexed by ApiEntry::Kind, so the order must follow the enumerator values; the same holds
    // for the array in markdown.
    const char *headings[] = {"Methods", "Functions", "Constants"};
    for (ApiEntry::Kind kind : {ApiEntry::METHOD, ApiEntry::FUNCTION, ApiEntry::CONSTANT}) {
        // Delays the heading until the first member of its kind turns up, so a kind without
        // members leaves no empty section.
        bool any = false;
        for (const Member &m : members) {
            if (m.kind != kind) continue;
            if (!any) out += std::string("\n") + headings[kind] + ":\n";
            any = true;
            out += memberText(m, className + ".");
        }
    }
    return out;
}

// Tries the whole name as a class or the library first, then as a member of one. Failure is
// reported by throwing UnknownName, with a near name in the message when there is one.
std::string ApiListing::describe(const std::string &name) const {
    auto known = [&](const std::string &n) {
        // The shared group has a key in the descriptions but is no class of its own, so it is
        // refused before the lookup below would find it.
        if (n == ApiReference::SHARED) return false;
        if (n == LIBRARY || ref_.findClass(n) != nullptr) return true;
        // A registered class without a description is still known and gets its listing from the
        // reflection tables.
        const uint32_t id = host_.classIdOf(n);
        return id != 0 && host_.isRegisteredClass(id);
    };
    if (known(name)) return describeClass(name);
    // Accepts either separator, so "StRange.setLo" and "StRange:setLo" find the same method; the
    // answer then shows the separator that fits the member's kind.
    const size_t sep = name.find_last_of(".:");
    if (sep != std::string::npos && known(name.substr(0, sep))) {
        const std::string className = name.substr(0, sep);
        for (const Member &m : membersOf(className))
            if (m.name == name.substr(sep + 1))
                return className + (m.kind == ApiEntry::METHOD ? ":" : ".") + memberText(m, "").substr(2);
    }
    const std::string near = nearestName(name);
    throw UnknownName("no class, method, function or constant named '" + name + "'" +
                      (near.empty() ? " (velmora --list shows them all)" : "; did you mean " + near + "?"));
}

namespace {

// Edits (insertions, deletions, substitutions) from a to b, letters
// compared without case.
size_t editDistance(const std::string &a, const std::string &b) {
    // Keeps a single row of the usual distance table: after round i, row[j] is the distance from
    // the first i letters of a to the first j letters of b. "setLo" to "setHi" gives 2, one
    // substitution for each of the last two letters.
    std::vector<size_t> row(b.size() + 1);
    // Row zero: turning nothing into j letters takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] must be saved before it is overwritten, because it is the diagonal
            // neighbour of the next column.
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The three choices are deleting a letter of a, inserting one of b, and going on
            // diagonally, which is free when the letters match and costs 1 otherwise.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// The known name most like `name`: a member of that name in another class,
// else a class or member a few letters away; empty when none is close.
std::string ApiListing::nearestName(const std::string &name) const {
    const size_t sep = name.find_last_of(".:");
    const std::string member = sep == std::string::npos ? "" : name.substr(sep + 1);
    std::vector<std::string> classes;
    for (uint32_t id : host_.registeredClasses()) classes.push_back(host_.classNameOf(id));
    for (const HostClass &h : HOST_CLASSES) classes.push_back(h.name);
    classes.push_back(LIBRARY);
    const std::string given = sep == std::string::npos ? "" : name.substr(0, sep);
    std::string best;
    // Lets the first acceptable candidate win. As later ones must be strictly closer, a tie goes
    // to the earlier class: registered ones, then host classes, then the library.
    size_t bestDistance = SIZE_MAX;
    // Further than a third of what is compared is a guess, not a near name.
    auto consider = [&](const std::string &candidate, const std::string &a, const std::string &b) {
        const size_t distance = a == b ? 0 : editDistance(a, b);
        // The limit depends on the length of the typed text, with a minimum of 2: 6 letters allow
        // 2 edits, 12 letters allow 4.
        if (distance <= std::max<size_t>(2, a.size() / 3) && distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    };
    for (const std::string &c : classes) {
        consider(c, name, c);
        for (const Member &m : membersOf(c)) {
            const std::string full = c + "." + m.name;
            // Once the class part is right, only the member part is compared, so a long class name
            // does not loosen the limit. For "StRange.setLoo" that is "setLoo" against "setLo":
            // distance 1, limit 2.
            if (c == given)
                consider(full, member, m.name);
            else if (!member.empty() && m.name == member)
                // The right method of the wrong class is the likeliest slip.
                consider(full, member, m.name);
            else
                consider(full, name, full);
        }
    }
    return best == name ? "" : best;
}

// One list of groups drives both the contents and the sections, so the two cannot differ in order
// or membership.
std::string ApiListing::markdown() const {
    std::string out =
        "# velmora API reference\n\n"
        "Generated by `make docs` from the descriptions kept beside the code (the `.api` files) and the\n"
        "module's reflection tables; edit those, not this file. `velmora --list CLASS` and\n"
        "`velmora.help(\"CLASS\")` show the same text. How a note flows through these classes is told in\n"
        "[the guide](guide.md).\n\n";
    std::vector<std::string> groups;
    for (uint32_t id : host_.registeredClasses()) groups.push_back(host_.classNameOf(id));
    for (const HostClass &h : HOST_CLASSES) groups.push_back(h.name);
    groups.push_back(LIBRARY);

    out += "## Contents\n\n";
    for (const std::string &g : groups) {
        const ApiClass *c = ref_.findClass(g);
        // The link target is the heading in lower case: the section "## StRange" is reached as
        // #strange.
        out += "- [" + g + "](#" + lower(g) + ")" + (c != nullptr && !c->summary.empty() ? ": " + c->summary : "") + "\n";
    }
    out += "- [Adding a description](#adding-a-description)\n";

    const char *headings[] = {"Methods", "Functions", "Constants"};
    for (const std::string &g : groups) {
        const ApiClass *c = ref_.findClass(g);
        out += "\n## " + g + "\n\n";
        if (c != nullptr) {
            out += c->summary + "\n";
            for (const std::string &d : c->details) out += d + "\n";
        }
        const std::vector<Member> members = membersOf(g);
        const std::string prefix = g + ".";
        for (ApiEntry::Kind kind : {ApiEntry::METHOD, ApiEntry::FUNCTION, ApiEntry::CONSTANT}) {
            bool any = false;
            for (const Member &m : members) {
                if (m.kind != kind) continue;
                if (!any) {
                    out += std::string("\n### ") + headings[kind] + "\n\n";
                    // The table head must come straight before the first row, so it is written
                    // together with the heading, for constants only.
                    if (kind == ApiEntry::CONSTANT) out += "| Name | Value | Meaning |\n|---|---|---|\n";
                }
                any = true;
                const std::string meaning = m.entry != nullptr ? m.entry->summary : "(no description)";
                if (kind == ApiEntry::CONSTANT) {
                    out += "| `" + m.name + "` | " + (m.signature.empty() ? "" : "`" + m.signature + "`") + " | " + meaning;
                    // A table row has to stay on one line, so a constant's details are joined with
                    // spaces where methods and functions get lines of their own.
                    if (m.entry != nullptr)
                        for (const std::string &d : m.entry->details) out += " " + d;
                    out += " |\n";
                    continue;
                }
                out += "- **`" + (kind == ApiEntry::FUNCTION ? prefix : std::string()) + m.name + m.signature + "`**: " +
                       meaning + "\n";
                // Without an entry the line ends at "(no description)"; everything below reads the
                // entry.
                if (m.entry == nullptr) continue;
                for (const std::string &d : m.entry->details) out += "  " + d + "\n";
                for (const ApiValue &p : m.entry->parameters)
                    if (!p.text.empty()) out += "  - `" + p.name + "`: " + p.text + "\n";
                if (!m.entry->result.text.empty())
                    out += "  - returns" + (m.entry->result.name.empty() ? std::string() : " `" + m.entry->result.name + "`") +
                           ": " + m.entry->result.text + "\n";
            }
        }
    }
    // Fixed text that spells out the entry format and what the check reports; a change to either
    // has to be repeated here.
    out +=
        "\n## Adding a description\n\n"
        "Every method, function and constant a script can reach has an entry in an `.api` file beside the\n"
        "code that binds it (`src/model/StSample.api` for `StSample`, `lua/velmora.api` for the `velmora`\n"
        "functions; a new group of functions gets a file of its own beside its source). The command\n"
        "embeds all of them when it is built. An entry is a header line and indented lines under it:\n\n"
        "```\n"
        "class StRange\n"
        "  One line of meaning for the class.\n"
        "method setLo(lo)\n"
        "  Sets the lower bound of the window.\n"
        "  lo: inclusive, in the units of the values tested; default 0.0\n"
        "function velmora.loadSound(path: string) -> waveform: StWaveform\n"
        "  Reads a sound file into a new waveform.\n"
        "  path: the file to read\n"
        "  waveform: owned by the script\n"
        "constant STLFO_TYPE_SIN\n"
        "  A sine wave.\n"
        "```\n\n"
        "The first indented line is the meaning; `name: text` lines describe the parameter or result of\n"
        "that name; further lines add detail. Module methods name their parameters only: the types come\n"
        "from the reflection tables. Host classes and `velmora` functions give `name: type`, `name?` for an\n"
        "optional parameter. `velmora --list --check` (run by `make test`) names every method, function or\n"
        "constant without a description and every description of something that does not exist; `make docs`\n"
        "regenerates this file.\n";
    return out;
}

// Gives one message for each finding, and an empty vector when there is none. The Lua stack is
// left as it was found.
std::vector<std::string> ApiListing::problems(lua_State *L) const {
    std::vector<std::string> out;
    auto where = [](const ApiEntry &e) { return " (" + e.file + ":" + std::to_string(e.line) + ")"; };
    // Points to the file that already describes the group; the fallback wording serves groups that
    // have none yet.
    auto fileOf = [&](const std::string &cls, const std::string &fallback) {
        const ApiClass *c = ref_.findClass(cls);
        return c != nullptr && !c->file.empty() ? c->file : fallback;
    };
    // Every entry a group has should exist; every member should be described.
    auto compare = [&](const std::string &group, const std::vector<Member> &members, const std::string &hint) {
        // Compares in both directions. A group without a description is reported once for itself,
        // and its members are still checked; only the search for stale entries is skipped, as
        // there are no entries to go through.
        const ApiClass *c = ref_.findClass(group);
        if (c == nullptr || c->summary.empty())
            out.push_back(group + ": no description of the class; add 'class " + group + "' and a line of meaning to " + hint);
        // The kind is part of the key. A method described as a function is therefore reported
        // twice: the method has no description, and the described function does not exist.
        std::set<std::pair<int, std::string>> present;
        for (const Member &m : members) {
            present.insert({m.kind, m.name});
            const std::string what = group + "." + m.name;
            const char *keyword = m.kind == ApiEntry::CONSTANT ? "constant " : m.kind == ApiEntry::FUNCTION ? "function " : "method ";
            if (m.entry == nullptr) {
                out.push_back(what + " has no description; add '" + keyword +
                              (m.kind == ApiEntry::FUNCTION ? group + "." : std::string()) + m.name +
                              (m.kind == ApiEntry::CONSTANT ? "" : m.signature) + "' and its lines to " + hint);
                continue;
            }
            for (const ApiValue &p : m.entry->parameters)
                if (p.text.empty()) out.push_back(what + ": parameter '" + p.name + "' is not described" + where(*m.entry));
            // Only a named result needs a text; an unnamed one may go without.
            if (!m.entry->result.name.empty() && m.entry->result.text.empty())
                out.push_back(what + ": result '" + m.entry->result.name + "' is not described" + where(*m.entry));
        }
        if (c == nullptr) return;
        for (const ApiEntry &e : c->entries)
            if (present.count({e.kind, e.name}) == 0) out.push_back(group + "." + e.name + " is described but does not exist" + where(e));
    };

    const ApiClass *shared = ref_.findClass(ApiReference::SHARED);
    for (uint32_t id : host_.registeredClasses()) {
        const std::string name = host_.classNameOf(id);
        const std::vector<Member> members = membersOf(name);
        compare(name, members, fileOf(name, "an .api file beside the class's source"));
        // A description's parameter names must match the method's parameters.
        VOK_Object *tmpl = host_.classTemplate(id);
        for (const vokhost::MethodRef &m : vokhost::methodsOf(tmpl)) {
            for (const Member &member : members) {
                if (member.name != m.name || member.entry == nullptr || member.kind != ApiEntry::METHOD) continue;
                // membersOf hides this mismatch behind arg1, arg2 and so on, so it has to be
                // reported here.
                if (member.entry->parameters.size() != m.numParameters)
                    out.push_back(name + "." + m.name + ": the description names " +
                                  std::to_string(member.entry->parameters.size()) + " parameters, the method takes " +
                                  std::to_string(m.numParameters) + where(*member.entry));
                if (m.returnType == VOK_TYPE_VOID && !member.entry->result.name.empty())
                    out.push_back(name + "." + m.name + ": the description names a result, the method returns nothing" +
                                  where(*member.entry));
            }
        }
    }
    // compare looks for stale entries only among a group's own, so the shared ones are held
    // against this fixed list of names. A further shared entry is reported until its name is added
    // here.
    if (shared != nullptr)
        for (const ApiEntry &e : shared->entries)
            if (e.name != "new" && e.name != "delete" && e.name != "operator")
                out.push_back("*." + e.name + " is described but no class shares it" + where(e));

    // Host classes: the methods of their metatable, the functions of their table.
    for (const HostClass &h : HOST_CLASSES) {
        // membersOf knows host classes only through their descriptions and could not reveal an
        // undescribed method, so the members are gathered from the Lua tables.
        std::vector<Member> members;
        ScriptRuntime::from(L).objects().pushMetatable(L, h.classId);
        // Scripts reach methods through __index, so that table holds the names to check. It and
        // the metatable are the two values popped below.
        lua_getfield(L, -1, "__index");
        const std::set<std::string> methods = fieldNames(L, -1, true);
        lua_pop(L, 2);
        std::set<std::string> functions;
        // lua_getglobal pushes a value whatever its type, nil included, which is why the pop after
        // it is unconditional.
        if (lua_getglobal(L, h.name) == LUA_TTABLE) functions = fieldNames(L, -1, true);
        lua_pop(L, 1);
        const ApiClass *c = ref_.findClass(h.name);
        auto entry = [&](const std::string &n, ApiEntry::Kind k) { return c != nullptr ? c->find(n, k) : nullptr; };
        // Lua functions carry no parameter list to reflect, so "(...)" takes its place in the
        // suggested header.
        for (const std::string &m : methods) members.push_back({ApiEntry::METHOD, m, "(...)", entry(m, ApiEntry::METHOD)});
        // A name present in both tables counts as a method only, so it needs one description and
        // not two.
        for (const std::string &f : functions)
            if (methods.count(f) == 0) members.push_back({ApiEntry::FUNCTION, f, "(...)", entry(f, ApiEntry::FUNCTION)});
        compare(h.name, members, fileOf(h.name, "lua/" + std::string(h.name) + ".api"));
    }

    // The velmora functions, whichever file adds them.
    std::vector<Member> library;
    if (lua_getglobal(L, LIBRARY) == LUA_TTABLE) {
        const ApiClass *c = ref_.findClass(LIBRARY);
        auto entry = [&](const std::string &n, ApiEntry::Kind k) { return c != nullptr ? c->find(n, k) : nullptr; };
        for (const std::string &f : fieldNames(L, -1, true))
            library.push_back({ApiEntry::FUNCTION, f, "(...)", entry(f, ApiEntry::FUNCTION)});
        // Whatever is not a function in the library table counts as a constant. Its value is left
        // empty, since compare does not print it.
        for (const std::string &f : fieldNames(L, -1, false))
            library.push_back({ApiEntry::CONSTANT, f, "", entry(f, ApiEntry::CONSTANT)});
    }
    lua_pop(L, 1);
    compare(LIBRARY, library, "an .api file beside the function's source (lua/velmora.api for those of VelmoraLibrary.cpp)");
    return out;
}

}  // namespace velmora
