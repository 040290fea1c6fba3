// ApiListing: the API reference as text: `velmora --list`, velmora.help and
// docs/api.md. Names and meaning come from the descriptions (ApiReference);
// the module classes' parameter and result types and their constants come
// from the loaded module's reflection tables, the host classes and the
// `velmora` functions are as their descriptions state.
#ifndef VELMORA_LUA_APILISTING_H
#define VELMORA_LUA_APILISTING_H

#include <lua.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "ApiReference.h"
#include "vokhost/Host.h"

namespace velmora {

class ApiListing {
public:
    class UnknownName : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    ApiListing(vokhost::Host &host, const ApiReference &reference) : host_(host), ref_(reference) {}

    // Every class and function group, one line each.
    std::string overview() const;
    // A class ("StSample"), one of its methods or constants
    // ("StSample.startSampleBank", "StSample:render"), the `velmora`
    // functions ("velmora") or one of them ("velmora.give"). Throws
    // UnknownName.
    std::string describe(const std::string &name) const;
    // The whole reference as Markdown (docs/api.md).
    std::string markdown() const;

    // What the descriptions lack or describe in vain, one line each, checked
    // against the module's reflection tables and the bindings in L.
    std::vector<std::string> problems(lua_State *L) const;

    // Names of the parameters of a method of a class as the description
    // gives them ("bank, freqTable, ..."), empty when there is none or the
    // description's count is not `count`.
    static std::string parameterNames(const std::string &className, const std::string &method, size_t count);

private:
    struct Member;
    std::vector<Member> membersOf(const std::string &className) const;
    std::string describeClass(const std::string &className) const;
    std::string nearestName(const std::string &name) const;
    static std::string memberText(const Member &m, const std::string &prefix);

    vokhost::Host &host_;
    const ApiReference &ref_;
};

}  // namespace velmora

#endif
