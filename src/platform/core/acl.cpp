/*
 * Decides whether a page may call a command key, using the settings' deny and grant tables, and
 * builds the error texts the bridge answers with. admit_call checks denials first and then grants,
 * testing each grant through grant_matches, which compares the page kind, then the labels, and
 * only then the URL. PageUrl parses the page's address lazily, and the result stays in a
 * thread-local cache, so repeated calls from one page parse it once. split_command_key separates
 * "plugin:" keys into component and command for dispatch.
 */
#include "platform/core/acl.h"

#include <utility>

namespace tavrin::platform {

namespace {

// Both split_command_key and the unchecked path in admit_call test keys against this prefix.
constexpr std::string_view kPluginPrefix = "plugin:";

// The last page address parsed on this thread. A page calls many commands from one address, so
// each address is parsed once, not once per call. An address that does not parse matches no
// remote grant.
struct LastPage {
    bool filled = false;
    std::string text;
    std::optional<url::Url> url;
};
// Each thread keeps its own cache, so threads checking calls at once neither share it nor need a
// lock.
thread_local LastPage last_page;

// The calling page's URL, looked up on first use and at most once per check.
class PageUrl {
public:
    explicit PageUrl(const PageSource& page) : page_(page) {}
    const url::Url* get() {
        if (!resolved_) {
            resolved_ = true;
            // A parse runs only when the address text differs from the cached one. A failed parse
            // is cached too, as nullopt, so a bad address is not parsed again until the page's
            // address changes.
            if (!last_page.filled || last_page.text != page_.url) {
                auto parsed = url::parse(page_.url);
                last_page.url = parsed ? std::optional<url::Url>(std::move(*parsed)) : std::nullopt;
                last_page.text = page_.url;
                last_page.filled = true;
            }
        }
        // The pointer leads into the thread-local cache. It stays valid until the next parse on
        // this thread, which is enough for one check.
        return last_page.url ? &*last_page.url : nullptr;
    }

private:
    const PageSource& page_;
    bool resolved_ = false;
};

// Any web-view pattern matching the web view, or any window pattern matching the window, is
// enough. A grant with both lists empty matches no labels.
bool labels_match(const CommandGrant& grant, std::string_view window, std::string_view webview) {
    for (const GlobPattern& pattern : grant.webviewPatterns) {
        if (pattern.matches(webview)) return true;
    }
    for (const GlobPattern& pattern : grant.windowPatterns) {
        if (pattern.matches(window)) return true;
    }
    return false;
}

// Cheapest first: the kind of page, then the labels, and only then the page's URL.
bool grant_matches(const CommandGrant& grant, std::string_view window, std::string_view webview,
                   const PageSource& page, PageUrl& page_url) {
    // A local grant never admits a remote page, and a remote grant never admits a local one.
    if (grant.context.is_local() != page.local) return false;
    if (!labels_match(grant, window, webview)) return false;
    if (page.local) return true;
    const url::Url* url = page_url.get();
    // An address that failed to parse matches no remote grant.
    return url != nullptr && std::get<GrantContext::Remote>(grant.context.value).compiledPattern->test(*url);
}

}  // namespace

std::expected<std::vector<CommandGrant>, std::string> admit_call(const AppSettings& settings, std::string_view key,
                                                                 std::string_view window, std::string_view webview,
                                                                 const PageSource& page) {
    // This is the unchecked path: a bare key, a local page and no manifest of the program's own
    // give an empty grant list, which admits the call.
    if (!settings.hasOwnManifest && !key.starts_with(kPluginPrefix) && page.local) {
        return std::vector<CommandGrant>{};
    }
    PageUrl page_url(page);
    // A matching denial refuses the call even when a grant also matches, because denials are
    // checked first.
    if (const auto denied = settings.deniedGrants.find(key); denied != settings.deniedGrants.end()) {
        for (const CommandGrant& grant : denied->second) {
            // The refusal uses the same text as a key with no grant, so the page cannot tell a
            // denial from a missing grant.
            if (grant_matches(grant, window, webview, page, page_url)) return std::unexpected(not_allowed_text(key));
        }
    }
    const auto granted = settings.grants.find(key);
    if (granted == settings.grants.end()) return std::unexpected(not_allowed_text(key));
    std::vector<CommandGrant> matching;
    // The number of grants for the key is an upper bound on how many can match.
    matching.reserve(granted->second.size());
    for (const CommandGrant& grant : granted->second) {
        if (grant_matches(grant, window, webview, page, page_url)) matching.push_back(grant);
    }
    if (matching.empty()) return std::unexpected(not_allowed_text(key));
    return matching;
}

CommandKey split_command_key(std::string_view key) {
    // For example, "plugin:deep-link|get_current" gives plugin "deep-link" and command
    // "get_current", "plugin:x" with no bar gives plugin "x" and an empty command, and "db_save"
    // gives no plugin. All parts are views into `key`, so its text must outlive the result.
    if (!key.starts_with(kPluginPrefix)) return {std::nullopt, key};
    key.remove_prefix(kPluginPrefix.size());
    // The split happens at the first bar, so any later bars stay in the command part.
    const size_t bar = key.find('|');
    if (bar == std::string_view::npos) return {key, {}};
    return {key.substr(0, bar), key.substr(bar + 1)};
}

std::string not_allowed_text(std::string_view key) {
    std::string text = "Command ";
    text += key;
    text += " not allowed by ACL";
    return text;
}

std::string plugin_not_found_text(std::string_view plugin) {
    std::string text = "plugin ";
    text += plugin;
    text += " not found";
    return text;
}

std::string command_not_found_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not found";
    return text;
}

}  // namespace tavrin::platform
