/*
 * Splits a URL-pattern constructor string into its components by walking its lenient tokens
 * through a state machine with one state per URL component. A component's text is the slice of
 * input from the token at component_start_ up to the current token. change_state stores that slice
 * when it leaves a state. rewind instead restarts the scan at component_start_ under a new state,
 * which is how init and authority look ahead for ':' or '@' and then read the same tokens again.
 * change_state also fills components that a jump implies are empty, and run finally gives a
 * hostname without a port an empty port.
 */
#include "platform/urlpattern/constructor_string.h"

#include <algorithm>
#include <initializer_list>

#include "platform/urlpattern/canonicalize.h"
#include "platform/urlpattern/component.h"

namespace tavrin::platform::urlpattern {
namespace {

// The scan position within a URL. init, authority and done name no component, so field gives them
// no slot and leaving them stores nothing.
enum class State {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
};

bool is_one_of(State state, std::initializer_list<State> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

class ConstructorStringParser {
 public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    // Each pass handles one token and then moves by token_increment_. That is 1 unless
    // change_state or rewind has already placed token_index_ and set it to 0.
    std::expected<UrlPatternInit, std::string> run() {
        while (token_index_ < tokens_.size()) {
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::end) {
                if (state_ == State::init) {
                    // No protocol: a relative pattern, starting at its path, query or fragment.
                    rewind();
                    // rewind put token_index_ back on the first token, so a leading '#' or '?'
                    // chooses the component and skip 1 drops that character. A path keeps its
                    // first character. Example: "?q=1" reaches search, and the final change_state
                    // to done stores "q=1".
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::authority) {
                    // No "@": there is no username or password.
                    rewind_and_set_state(State::hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                // Stores the last component's text, from component_start_ up to the end token.
                change_state(State::done, 0);
                break;
            }
            // Component boundaries never lie inside "{…}".
            if (tokens_[token_index_].type == TokenType::open) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                // The close token lowers the depth and then falls through to the switch, where no
                // state acts on it because its type is close.
                if (tokens_[token_index_].type == TokenType::close) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::init:
                    // Only a ':' ends the scheme. Rescanning from the start in the protocol state
                    // lets that state record the text before it. Without any ':' the end token
                    // arrives while the state is still init.
                    if (is_non_special_pattern_char(token_index_, ":"))
                        rewind_and_set_state(State::protocol);
                    break;
                case State::protocol:
                    if (is_non_special_pattern_char(token_index_, ":")) {
                        // The protocol text is compiled here because whether its scheme is special
                        // decides the next state and, later, the implied pathname.
                        if (auto special = compute_protocol_matches_special_scheme(); !special) {
                            return std::unexpected(std::move(special.error()));
                        }
                        State next = State::pathname;
                        size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next = State::authority;
                            skip = 3;
                        } else if (protocol_matches_special_scheme_) {
                            next = State::authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::authority:
                    // Authority looks ahead. An '@' before the host ends means there are
                    // credentials, so the scan restarts at component_start_ as username. A '/',
                    // '?' or '#' seen first means the authority is a host alone.
                    if (is_non_special_pattern_char(token_index_, "@")) {
                        rewind_and_set_state(State::username);
                    } else if (is_non_special_pattern_char(token_index_, "/") ||
                               is_search_prefix() || is_hash_prefix()) {
                        rewind_and_set_state(State::hostname);
                    }
                    break;
                case State::username:
                    // The username ends at the first ':' (a password follows) or at '@' (there is
                    // no password).
                    if (is_non_special_pattern_char(token_index_, ":")) {
                        change_state(State::password, 1);
                    } else if (is_non_special_pattern_char(token_index_, "@")) {
                        change_state(State::hostname, 1);
                    }
                    break;
                case State::password:
                    if (is_non_special_pattern_char(token_index_, "@"))
                        change_state(State::hostname, 1);
                    break;
                case State::hostname:
                    // The bracket depth keeps a ':' inside an IPv6 literal such as "[::1]" from
                    // starting the port.
                    if (is_non_special_pattern_char(token_index_, "[")) {
                        ++ipv6_bracket_depth_;
                    } else if (is_non_special_pattern_char(token_index_, "]")) {
                        --ipv6_bracket_depth_;
                    } else if (is_non_special_pattern_char(token_index_, ":") &&
                               ipv6_bracket_depth_ == 0) {
                        change_state(State::port, 1);
                    } else {
                        end_of_authority();
                    }
                    break;
                // The port runs until a path, query or fragment starts.
                case State::port: end_of_authority(); break;
                case State::pathname:
                    if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    }
                    break;
                case State::search:
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::hash:
                case State::done: break;
            }
            token_index_ += token_increment_;
        }
        // A hostname without a port means the default port.
        if (result_.hostname && !result_.port) result_.port = std::string();
        return std::move(result_);
    }

 private:
    std::string_view input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    // Token index of the first token of the current component.
    size_t component_start_ = 0;
    size_t token_index_ = 0;
    // 1 to move past the current token. 0 once change_state or rewind has already set
    // token_index_.
    size_t token_increment_ = 1;
    // Depth of open "{" groups. While it is positive, every token but close is passed over.
    size_t group_depth_ = 0;
    // Counts '[' minus ']' seen within the hostname.
    int ipv6_bracket_depth_ = 0;
    // Set once compute_protocol_matches_special_scheme finds a special scheme, and never cleared.
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::init;

    // The result slot that a state's text goes into. init, authority and done have none.
    std::optional<std::string>* field(State state) {
        switch (state) {
            case State::protocol: return &result_.protocol;
            case State::username: return &result_.username;
            case State::password: return &result_.password;
            case State::hostname: return &result_.hostname;
            case State::port: return &result_.port;
            case State::pathname: return &result_.pathname;
            case State::search: return &result_.search;
            case State::hash: return &result_.hash;
            default: return nullptr;
        }
    }

    void change_state(State new_state, size_t skip) {
        if (auto* f = field(state_)) *f = make_component_string();
        // Leaving init stores and fills nothing. done is reached only at the end, where no
        // component is passed over.
        if (state_ != State::init && new_state != State::done) {
            using enum State;
            if (is_one_of(state_, {protocol, authority, username, password}) &&
                is_one_of(new_state, {port, pathname, search, hash}) && !result_.hostname) {
                result_.hostname = std::string();
            }
            if (is_one_of(state_, {protocol, authority, username, password, hostname, port}) &&
                is_one_of(new_state, {search, hash}) && !result_.pathname) {
                result_.pathname.emplace(protocol_matches_special_scheme_ ? 1 : 0,
                                         '/');  // "/" or ""
            }
            if (is_one_of(state_,
                          {protocol, authority, username, password, hostname, port, pathname}) &&
                new_state == hash && !result_.search) {
                result_.search = std::string();
            }
        }
        state_ = new_state;
        token_index_ += skip;
        component_start_ = token_index_;
        // 0 keeps run from moving past the token that token_index_ was just placed on.
        token_increment_ = 0;
    }

    // After the host or port: a path, a query or a fragment may start.
    void end_of_authority() {
        if (is_non_special_pattern_char(token_index_, "/")) {
            change_state(State::pathname, 0);
        } else if (is_search_prefix()) {
            change_state(State::search, 1);
        } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
        }
    }

    // Returns to the first token of the current component so it is read again under another state.
    // component_start_ stays, so the new state's text starts there too.
    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    // An index past the end gives the last token, which is the end token that tokenize appends. So
    // lookahead at token_index_ + 1 or + 2, or a component_start_ after a skip of 3, stays in
    // bounds.
    const Token& safe_token(size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }

    // Escaped and invalid characters count as plain characters. A ':' that begins a name token
    // (":id") and a '?' read as a modifier do not match here.
    bool is_non_special_pattern_char(size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        return token.value == value &&
               (token.type == TokenType::char_ || token.type == TokenType::escaped_char ||
                token.type == TokenType::invalid_char);
    }

    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, "/") &&
               is_non_special_pattern_char(token_index_ + 2, "/");
    }

    // The tokenizer makes every unescaped '?' an other_modifier token. Apart from an escaped '?',
    // this decides from the previous token: "/a?b" starts a search, while "/:id?" makes id
    // optional.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index_, "?")) return true;
        if (tokens_[token_index_].value != "?") return false;
        if (token_index_ == 0) return true;
        // A "?" after a group is that group's modifier.
        const TokenType previous = safe_token(token_index_ - 1).type;
        return previous != TokenType::name && previous != TokenType::regexp &&
               previous != TokenType::close && previous != TokenType::asterisk;
    }

    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }

    // Uses the tokens' byte offsets. The result is empty when the component has no tokens, as when
    // a skip lands on the end token right after "https:".
    std::string make_component_string() const {
        const size_t start = safe_token(component_start_).index;
        const size_t end = tokens_[token_index_].index;
        return end > start ? std::string(input_.substr(start, end - start)) : std::string();
    }

    // Compiles the protocol alone with default options and the protocol canonicaliser. The error
    // quotes the protocol text.
    std::expected<void, std::string> compute_protocol_matches_special_scheme() {
        const std::string text = make_component_string();
        auto protocol = Component::compile(text, canonicalize_protocol, kDefaultOptions);
        if (!protocol) return std::unexpected("protocol \"" + text + "\": " + protocol.error());
        if (matches_special_scheme(*protocol)) protocol_matches_special_scheme_ = true;
        return {};
    }
};

}  // namespace

// Lenient tokenizing turns malformed pieces into invalid_char tokens instead of errors, so a
// pattern whose groups are malformed can still be split.
std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::lenient);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return ConstructorStringParser(input, std::move(*tokens)).run();
}

}  // namespace tavrin::platform::urlpattern
