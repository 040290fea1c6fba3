// ApiReference: what the script API means, in words: one line per method,
// function and constant, the names, units, ranges and defaults of the
// parameters and what comes back. The text lives in .api files beside the
// code it describes and is built into the command; types and constant
// values of the module's classes come from their reflection tables when a
// listing is made (ApiListing).
//
// File format (see docs/api.md, "Adding a description"):
//
//   # a comment
//   class StRange
//     One line of meaning.
//     More lines of detail.
//   method setLo(lo)
//     Sets the lower bound of the window.
//     lo: inclusive, in the units of the tested values; default 0.0
//   method calcAmount(x) -> amount
//   function FloatArray.new(size?: int) -> array: FloatArray
//   constant STLFO_TYPE_SIN
//
// An entry's first indented line is its meaning; "name: text" lines describe
// the parameter or result of that name; other indented lines add detail.
// `method` entries belong to the last `class`; `function X.name` entries to
// class X, which `class *` entries (shared by every module class) never are.
#ifndef VELMORA_LUA_APIREFERENCE_H
#define VELMORA_LUA_APIREFERENCE_H

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

struct ApiValue {
    std::string name;
    std::string type;  // empty: taken from the reflection tables
    std::string text;
    bool optional = false;
};

struct ApiEntry {
    enum Kind { METHOD, FUNCTION, CONSTANT };
    Kind kind = METHOD;
    std::string name;
    std::vector<ApiValue> parameters;
    ApiValue result;  // empty name and type: nothing is returned
    std::string summary;
    std::vector<std::string> details;
    std::string file;
    int line = 0;

    // The parameter names, comma-separated: "bank, freqTable, note".
    std::string parameterNames() const;
};

struct ApiClass {
    std::string name;
    std::string summary;
    std::vector<std::string> details;
    std::vector<ApiEntry> entries;
    std::string file;

    // The entry of that name and kind, or null.
    const ApiEntry *find(const std::string &entryName, ApiEntry::Kind kind) const;
    // A method or function of that name, or null.
    const ApiEntry *findCallable(const std::string &entryName) const;
};

class ApiReference {
public:
    class FormatError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Parses the text of one or more .api files; "@file PATH" lines name
    // the file the following lines came from. Throws FormatError naming
    // file and line.
    explicit ApiReference(const std::string &text);

    // The descriptions built into the command.
    static const ApiReference &builtIn();

    const std::vector<ApiClass> &classes() const { return classes_; }
    const ApiClass *findClass(const std::string &name) const;

    // The entries every module class shares (`class *`): operator, new, delete.
    static constexpr const char *SHARED = "*";

private:
    ApiClass &classNamed(const std::string &name);

    std::vector<ApiClass> classes_;
};

}  // namespace velmora

#endif
