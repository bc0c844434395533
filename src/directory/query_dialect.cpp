/*
 * Turns the SQL-like query text into a platform::DirectorySearch with a recursive-descent parser,
 * and quotes data values so they can be placed in such text. Parser reads one token ahead: next()
 * fills tok_, and each rule tests tok_ and then calls next() to move on. A failing step stores its
 * reason in error_, which run() returns as QueryParse::error together with the current token's
 * position. Conditions go from orCondition to andCondition to factor, each producing an LDAP
 * filter string that join() wraps in (|...) or (&...). quoteQueryValue writes text that quoted()
 * and filterValue() read back as an exact match.
 */
#include "directory/query_dialect.h"

#include <cstddef>

#include "common/utf.h"

namespace vellora::directory {
namespace {

constexpr std::u16string_view kScheme = u"LDAP://";

// Queries are small; a deeper nesting than this is no query anyone wrote (and would exhaust the
// stack of a recursive parser).
constexpr int kMaxNesting = 64;

bool isAsciiAlpha(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// Kind End marks the end of the text, so rules test for it like any other token instead of
// checking pos_.
struct Token {
    enum Kind { End, Word, Number, Quoted, Comma, Equals, Open, Close } kind = End;
    std::u16string text;  // a word or number as written; a quoted value without its quotes
    std::size_t at = 0;   // offset in the query text, for messages
};

class Parser {
  public:
    explicit Parser(std::u16string_view text) : text_(text) {}

    // The order is fixed: select, comma-separated attribute names, from, a quoted path, then
    // optionally where and a condition that must use up the rest of the text. Each name is kept
    // both as written in fields and in UTF-8 for the search.
    QueryParse run() {
        QueryParse out;
        ParsedQuery q;
        // next() succeeds on empty text with an End token, so an empty query fails here on the
        // keyword test.
        if (!next() || !keyword(u"select")) return fail("the query does not start with select");
        if (!next()) return fail(error_);
        for (;;) {
            if (tok_.kind != Token::Word || !isAttributeName(tok_.text) || isKeyword(tok_.text))
                return fail("an attribute name was expected");
            q.fields.push_back(tok_.text);
            q.search.attributes.push_back(common::toUtf8(tok_.text));
            if (!next()) return fail(error_);
            if (tok_.kind != Token::Comma) break;
            if (!next()) return fail(error_);
        }
        if (!keyword(u"from")) return fail("from was expected after the select list");
        if (!next()) return fail(error_);
        if (tok_.kind != Token::Quoted) return fail("a quoted LDAP:// path was expected");
        if (!path(tok_.text, q.search)) return fail(error_);
        if (!next()) return fail(error_);
        // Without a where clause, every object under the base matches.
        if (tok_.kind == Token::End) {
            q.search.filter = "(objectClass=*)";
        } else {
            if (!keyword(u"where")) return fail("where or the end was expected after the path");
            if (!next()) return fail(error_);
            std::string filter;
            if (!orCondition(filter, 0)) return fail(error_);
            // orCondition stops at the first token it cannot use, so leftover text such as a stray
            // ")" is refused here.
            if (tok_.kind != Token::End) return fail("the condition is followed by more text");
            q.search.filter = std::move(filter);
        }
        out.query = std::move(q);
        return out;
    }

  private:
    // Each failure returns a fresh QueryParse, so query stays empty and only error is set. The
    // position is tok_.at plus one: a bad token at offset 7 reports character 8.
    QueryParse fail(const std::string& why) {
        QueryParse out;
        out.error = why + " (at character " + std::to_string(tok_.at + 1) + ")";
        return out;
    }

    // Returns false so that a rule can write return error(...) and its callers pass the false up.
    bool error(const std::string& why) {
        error_ = why;
        return false;
    }

    // Accepts the same shape next() gives a word: a letter, then letters, digits or hyphens. So
    // cn-2 passes and 2cn does not.
    static bool isAttributeName(std::u16string_view w) {
        if (w.empty() || !isAsciiAlpha(w[0])) return false;
        for (char16_t c : w)
            if (!isAsciiAlpha(c) && !isDigit(c) && c != u'-') return false;
        return true;
    }

    // Keywords cannot serve as attribute names, so "select from from ..." is refused.
    static bool isKeyword(std::u16string_view w) {
        for (std::u16string_view k : {u"select", u"from", u"where", u"and", u"or", u"not"})
            if (equalsIgnoringAsciiCase(w, k)) return true;
        return false;
    }

    bool keyword(std::u16string_view k) const {
        return tok_.kind == Token::Word && equalsIgnoringAsciiCase(tok_.text, k);
    }

    // Reads the next token into tok_; false (with error_) on text that is no token.
    bool next() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
        // tok_ is reset before reading, so an End token has empty text and its at is where the
        // text ended.
        tok_ = Token{};
        tok_.at = pos_;
        if (pos_ >= text_.size()) return true;
        const char16_t c = text_[pos_];
        switch (c) {
            case u',':
                tok_.kind = Token::Comma;
                ++pos_;
                return true;
            case u'=':
                tok_.kind = Token::Equals;
                ++pos_;
                return true;
            case u'(':
                tok_.kind = Token::Open;
                ++pos_;
                return true;
            case u')':
                tok_.kind = Token::Close;
                ++pos_;
                return true;
            case u'\'':
                return quoted();
            default:
                break;
        }
        if (isAsciiAlpha(c)) {
            std::size_t start = pos_;
            while (pos_ < text_.size() &&
                   (isAsciiAlpha(text_[pos_]) || isDigit(text_[pos_]) || text_[pos_] == u'-'))
                ++pos_;
            tok_.kind = Token::Word;
            tok_.text = std::u16string(text_.substr(start, pos_ - start));
            return true;
        }
        // A "-" starts a number only when a digit follows, so -5 is one Number token, while a lone
        // "-" is an unexpected character.
        if (isDigit(c) || (c == u'-' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]))) {
            std::size_t start = pos_++;
            while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
            tok_.kind = Token::Number;
            tok_.text = std::u16string(text_.substr(start, pos_ - start));
            return true;
        }
        return error("unexpected character");
    }

    // Two apostrophes in a row give one and the value goes on: 'it''s' yields it's. Backslash
    // escapes are not undone here; they reach filterValue unchanged.
    bool quoted() {
        ++pos_;  // the opening apostrophe
        std::u16string value;
        for (;;) {
            if (pos_ >= text_.size()) return error("a quoted text is not closed");
            char16_t c = text_[pos_++];
            if (c == u'\'') {
                if (pos_ < text_.size() && text_[pos_] == u'\'') {
                    value.push_back(u'\'');
                    ++pos_;
                    continue;
                }
                break;
            }
            value.push_back(c);
        }
        tok_.kind = Token::Quoted;
        tok_.text = std::move(value);
        return true;
    }

    bool path(std::u16string_view p, platform::DirectorySearch& search) {
        if (p.size() < kScheme.size() ||
            !equalsIgnoringAsciiCase(p.substr(0, kScheme.size()), kScheme))
            return error("the path does not start with LDAP://");
        p.remove_prefix(kScheme.size());
        // A server name comes before the first slash; a distinguished name always has an "=".
        std::size_t slash = p.find(u'/');
        std::u16string_view first = p.substr(0, slash);
        if (first.find(u'=') == std::u16string_view::npos &&
            (slash != std::u16string_view::npos || !first.empty())) {
            if (first.empty()) return error("the path names an empty server");
            search.host = common::toUtf8(first);
            p = slash == std::u16string_view::npos ? std::u16string_view{} : p.substr(slash + 1);
        }
        // A slash inside the distinguished name is written "\/" in a path.
        std::u16string base;
        for (std::size_t i = 0; i < p.size(); ++i) {
            // Only a backslash directly before a slash is dropped; every other backslash stays in
            // the base as written.
            if (p[i] == u'\\' && i + 1 < p.size() && p[i + 1] == u'/') ++i;
            base.push_back(p[i]);
        }
        search.base = common::toUtf8(base);
        return true;
    }

    // Terms are read at the same depth. Only not and parentheses go a level deeper, so a long
    // chain of ors does not count toward kMaxNesting.
    bool orCondition(std::string& out, int depth) {
        std::vector<std::string> terms(1);
        if (!andCondition(terms.back(), depth)) return false;
        while (keyword(u"or")) {
            if (!next()) return false;
            terms.emplace_back();
            if (!andCondition(terms.back(), depth)) return false;
        }
        out = join('|', terms);
        return true;
    }

    bool andCondition(std::string& out, int depth) {
        std::vector<std::string> factors(1);
        if (!factor(factors.back(), depth)) return false;
        while (keyword(u"and")) {
            if (!next()) return false;
            factors.emplace_back();
            if (!factor(factors.back(), depth)) return false;
        }
        out = join('&', factors);
        return true;
    }

    // A single part is returned unwrapped, so a=1 alone gives (a=1), not (&(a=1)).
    static std::string join(char op, std::vector<std::string>& parts) {
        if (parts.size() == 1) return std::move(parts[0]);
        std::string out = "(";
        out.push_back(op);
        // A comparison never has op at index 1, because attribute names start with a letter. So
        // only a nested group of the same operator is flattened, and a (|...) inside an and stays
        // whole.
        for (const auto& p : parts) {
            // (&(a=1)(&(b=2)(c=3))) reads as (&(a=1)(b=2)(c=3)): flatten what a group added.
            if (p.size() > 2 && p[1] == op)
                out.append(p, 2, p.size() - 3);
            else
                out += p;
        }
        out.push_back(')');
        return out;
    }

    bool factor(std::string& out, int depth) {
        // The depth check comes before recursing. Sixty-four nested nots or parentheses therefore
        // end with an error instead of deepening the call stack further.
        if (depth >= kMaxNesting) return error("the condition is nested too deeply");
        if (keyword(u"not")) {
            if (!next()) return false;
            std::string inner;
            if (!factor(inner, depth + 1)) return false;
            out = "(!" + inner + ")";
            return true;
        }
        if (tok_.kind == Token::Open) {
            if (!next()) return false;
            if (!orCondition(out, depth + 1)) return false;
            if (tok_.kind != Token::Close) return error("a closing parenthesis was expected");
            // Consumes the ")" so that the caller sees the token after the group.
            return next();
        }
        if (tok_.kind != Token::Word || !isAttributeName(tok_.text) || isKeyword(tok_.text))
            return error("an attribute name was expected in the condition");
        std::string attribute = common::toUtf8(tok_.text);
        if (!next()) return false;
        if (tok_.kind != Token::Equals) return error("only = comparisons are supported");
        if (!next()) return false;
        // A number goes into the filter as written; a quoted value goes through filterValue first.
        if (tok_.kind == Token::Number) {
            out = "(" + attribute + "=" + common::toUtf8(tok_.text) + ")";
        } else if (tok_.kind == Token::Quoted) {
            out = "(" + attribute + "=" + filterValue(tok_.text) + ")";
        } else {
            return error("a quoted value or a number was expected");
        }
        return next();
    }

    // The value as an LDAP filter value: "*" stays a wildcard (runs of them as one), "\hh" stays
    // an escape, and every other character that the filter syntax reserves is escaped.
    static std::string filterValue(std::u16string_view value) {
        static const char hex[] = "0123456789abcdef";
        std::string utf8 = common::toUtf8(value);
        std::string out;
        out.reserve(utf8.size());
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const char c = utf8[i];
            if (c == '*') {
                // A run of asterisks collapses to one: a**b becomes a*b.
                if (out.empty() || out.back() != '*') out.push_back('*');
            } else if (c == '\\' && i + 2 < utf8.size() && isHexDigit(utf8[i + 1]) &&
                       isHexDigit(utf8[i + 2])) {
                // A backslash followed by two hex digits is copied unchanged, so \2a stays a
                // literal asterisk in the filter. The i += 2 then skips the two digits.
                out.push_back('\\');
                out.push_back(utf8[i + 1]);
                out.push_back(utf8[i + 2]);
                i += 2;
            } else if (c == '(' || c == ')' || c == '\\' || c == '\0') {
                // A reserved byte becomes a backslash and two lower-case hex digits, so "(" is
                // written \28 and a lone backslash \5c.
                const auto b = static_cast<unsigned char>(c);
                out.push_back('\\');
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 0xF]);
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    // A view, not a copy: the text given to the constructor must outlive the Parser, as it does
    // within parseDirectoryQuery's single expression.
    std::u16string_view text_;
    std::size_t pos_ = 0;
    Token tok_;
    // Reason for the last failed step; run() reports it through fail().
    std::string error_;
};

}  // namespace

// A fresh Parser for each call, so no position or error carries over from one query to the next.
QueryParse parseDirectoryQuery(std::u16string_view text) {
    return Parser(text).run();
}

// Escapes each UTF-16 unit on its own, and every other unit passes unchanged. Traced through the
// parser: O'Brien* becomes 'O''Brien\2a', quoted() reads back O'Brien\2a, and filterValue keeps
// the escape, giving the exact-match filter (name=O'Brien\2a).
std::u16string quoteQueryValue(std::u16string_view value) {
    std::u16string out = u"'";
    for (char16_t c : value) {
        switch (c) {
            case u'\'':
                out += u"''";
                break;
            case u'*':
                out += u"\\2a";
                break;
            case u'(':
                out += u"\\28";
                break;
            case u')':
                out += u"\\29";
                break;
            case u'\\':
                out += u"\\5c";
                break;
            case u'\0':
                out += u"\\00";
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back(u'\'');
    return out;
}

}  // namespace vellora::directory
