/*
 * Answers a script's request for help with text. A name goes first to the ApiListing of the host's
 * API; only if that does not know it are the Lua layer's source files searched for a matching
 * definition and the comment above it. If both fail, the listing's own error reaches the script.
 */
#include "HelpFunction.h"

#include <fstream>
#include <string>
#include <vector>

#include "ApiListing.h"
#include "ClassBinder.h"
#include "LayerPath.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"

namespace velmora {

namespace {

// The Lua layer's modules (velmora/NAME.lua) where `require` finds them.
std::string layerFile(const std::string &module) {
    const std::string dir = LayerPath::programDirectory();
    // The first root that has the module wins, so a lua directory beside the program hides the
    // shared one.
    for (const std::string &root : {dir + "/lua", dir + "/../share/velmora/lua"}) {
        const std::string path = root + "/velmora/" + module + ".lua";
        if (std::ifstream(path)) return path;
    }
    return "";
}

// A layer function ("instrument.new", "song:render") described by the
// comment above its definition; empty when there is none of that name.
std::string describeLayer(const std::string &name) {
    const size_t sep = name.find_first_of(".:");
    // Both sides of the separator must be non-empty: "song", ".new" and "song:" find nothing.
    if (sep == std::string::npos || sep == 0 || sep + 1 >= name.size()) return "";
    const std::string module = name.substr(0, sep), function = name.substr(sep + 1);
    const std::string path = layerFile(module);
    if (path.empty()) return "";
    std::ifstream in(path);
    std::vector<std::string> comment;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "-- ") == 0 || line == "--") {
            // A bare "--" becomes an empty line, which keeps paragraphs apart.
            comment.push_back(line.size() > 3 ? line.substr(3) : "");
            continue;
        }
        // function M.name(...), function Class:name(...) or M.name = ...
        std::string signature;
        for (const char *lead : {"function M.", "M."}) {
            const std::string l = lead;
            if (line.compare(0, l.size() + function.size(), l + function) == 0) {
                // The next character must end the name; otherwise "new" would also match a
                // function called "newFrom".
                const char next = line.size() > l.size() + function.size() ? line[l.size() + function.size()] : '\0';
                if (next == '(' || next == ' ') signature = line;
            }
        }
        const size_t colon = line.find(':' + function + '(');
        // The colon must come before the first space after "function ", so that it belongs to the
        // function's name and not to something later in the line.
        if (line.compare(0, 9, "function ") == 0 && colon != std::string::npos && line.find(' ', 9) > colon) signature = line;
        if (signature.empty()) {
            // Any other line, even a blank one, drops the comment gathered so far, so only a block
            // directly above the definition is used.
            comment.clear();
            continue;
        }
        const size_t open = signature.find('('), close = signature.find(')');
        std::string text = module + (signature.find(':') != std::string::npos ? ":" : ".") + function;
        // Only the function form shows parameters; for M.name = ... the brackets could belong to
        // the assigned expression.
        if (signature.compare(0, 9, "function ") == 0 && open != std::string::npos && close != std::string::npos)
            text += signature.substr(open, close - open + 1);
        text += "  (Lua layer: require \"velmora." + module + "\")\n";
        for (const std::string &c : comment) text += "  " + c + "\n";
        return text;
    }
    return "";
}

int help(lua_State *L) {
    const ApiListing listing(ScriptRuntime::from(L).host(), ApiReference::builtIn());
    std::string text;
    if (lua_isnoneornil(L, 1)) {
        text = listing.overview();
    } else {
        // A number is refused, not converted to a name.
        if (lua_type(L, 1) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "help", "string"));
        const std::string name = lua_tostring(L, 1);
        try {
            text = listing.describe(name);
        } catch (const ApiListing::UnknownName &e) {
            text = describeLayer(name);
            if (text.empty()) throw ScriptError(std::string("velmora.help: ") + e.what());
        }
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

}  // namespace

void HelpFunction::addTo(lua_State *L) {
    lua_pushcfunction(L, &protect<help>);
    lua_setfield(L, -2, "help");
}

}  // namespace velmora
