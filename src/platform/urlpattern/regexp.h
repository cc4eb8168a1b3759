#pragma once

// Regular expressions with ECMAScript meaning (the syntax of the `v` flag) on PCRE2.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace tavrin::platform::urlpattern {

// Rewrites an ECMAScript regular expression source, read with the `v` flag, into PCRE2 syntax
// with the same meaning under the options Regex compiles with. Whatever ECMAScript refuses is
// refused here too (PCRE2-only syntax such as `\H` or `(?R)` included). Differences that remain:
// - refused although ECMAScript takes them: strings inside set operations, lone surrogates,
//   lookbehinds of unbounded length, repeat counts above 65535, escapes in group names;
// - ECMAScript forgets the groups inside a repeated group at each iteration, PCRE2 keeps their
//   last value (`((a)|b)+` on "ab" leaves group 2 "a", not unmatched).
// ECMAScript capture group k becomes the PCRE2 group named "gk" (hidden groups of the
// translation may sit between them). Errors are short English texts.
struct Pcre2Source {
    std::string pattern;
    size_t groups = 0;  // ECMAScript capture groups
};
std::expected<Pcre2Source, std::string> ecma_to_pcre2(std::string_view source);

// One compiled expression, immutable and safe to match from several threads at once.
class Regex {
 public:
    // Compiles an ECMAScript source (see ecma_to_pcre2), JIT-compiled where the platform allows.
    static std::expected<Regex, std::string> compile(std::string_view ecma_source,
                                                     bool ignore_case);

    // Matches the whole expression at the start of subject (the sources here are anchored with
    // ^…$). On a match, when captures is given, fills it with capture_count() + 1 entries: the
    // whole match, then each ECMAScript group (nullopt for a group that took no part).
    // Subjects that are not valid UTF-8 never match.
    bool match(std::string_view subject,
               std::vector<std::optional<std::string_view>>* captures = nullptr) const;

    uint32_t capture_count() const { return static_cast<uint32_t>(group_numbers_.size()); }

 private:
    struct Free {
        void operator()(pcre2_real_code_8* code) const;
    };
    std::shared_ptr<pcre2_real_code_8> code_;
    std::vector<uint32_t> group_numbers_;  // the PCRE2 number of ECMAScript group k + 1
    uint32_t pcre2_groups_ = 0;
    bool jit_ = false;
};

}  // namespace tavrin::platform::urlpattern
