#pragma once
// Facts of the test domain, read from the fixture file that `scripts/testlab` built it from
// (tests/lab/fixture.env; each key is described there). `scripts/testlab run` names the file in
// VELLORA_LAB_FIXTURE. Outside the lab that variable is unset and LAB_REQUIRED() skips the test.
//
//   TEST(ShareWalk, ListsTheTree) {
//       LAB_REQUIRED();
//       const lab::Fixture& f = lab::fixture();
//       auto url = lab::smbUrl(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"), "Finance/Reports");
//       for (const std::string& folder : f.list("LAB_TREE_FOLDERS")) ...
//   }
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lab {

class Fixture {
  public:
    // Text in the fixture's format: KEY=value lines, values unquoted, "double-quoted" (with
    // ${KEY} expanded and \$ \" \\ \` escaped) or 'single-quoted' (literal), # comments.
    // Throws std::runtime_error naming the line when it cannot be read as the shell would.
    static Fixture parse(const std::string& text) {
        Fixture f;
        std::istringstream in(text);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            try {
                f.parseLine(line);
            } catch (const std::exception& e) {
                throw std::runtime_error("fixture line " + std::to_string(number) + ": " +
                                         e.what());
            }
        }
        return f;
    }

    static Fixture load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read the lab fixture " + path);
        std::ostringstream text;
        text << in.rdbuf();
        return parse(text.str());
    }

    bool has(const std::string& key) const { return values_.count(key) != 0; }

    // The value of key; a missing key is a fault of the test or the fixture, so it throws (and
    // the test fails naming the key).
    const std::string& get(const std::string& key) const {
        auto it = values_.find(key);
        if (it == values_.end()) throw std::out_of_range("the lab fixture has no key " + key);
        return it->second;
    }

    // A "|"-separated list; an empty value is an empty list. Entries keep their spaces.
    std::vector<std::string> list(const std::string& key) const {
        std::vector<std::string> out;
        const std::string& v = get(key);
        if (v.empty()) return out;
        std::string::size_type start = 0;
        for (;;) {
            auto bar = v.find('|', start);
            out.push_back(
                v.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return out;
    }

  private:
    void parseLine(const std::string& line) {
        std::string::size_type i = line.find_first_not_of(" \t\r");
        if (i == std::string::npos || line[i] == '#') return;
        std::string::size_type eq = line.find('=', i);
        if (eq == std::string::npos) throw std::runtime_error("no KEY=value");
        std::string key = line.substr(i, eq - i);
        bool keyOk = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
        for (char c : key) keyOk = keyOk && isKeyChar(c);
        if (!keyOk) throw std::runtime_error("bad key '" + key + "'");
        std::string value;
        i = eq + 1;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            char c = line[i];
            if (c == '\'') {
                auto close = line.find('\'', i + 1);
                if (close == std::string::npos) throw std::runtime_error("unclosed '");
                value += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else if (c == '"') {
                ++i;
                while (i < line.size() && line[i] != '"') {
                    if (line[i] == '\\' && i + 1 < line.size() &&
                        std::string("$\"\\`").find(line[i + 1]) != std::string::npos) {
                        value += line[i + 1];
                        i += 2;
                    } else if (line[i] == '$') {
                        i = expand(line, i, value);
                    } else {
                        value += line[i++];
                    }
                }
                if (i >= line.size()) throw std::runtime_error("unclosed \"");
                ++i;
            } else if (c == '\\' && i + 1 < line.size()) {
                value += line[i + 1];
                i += 2;
            } else if (c == '$') {
                i = expand(line, i, value);
            } else {
                value += line[i++];
            }
        }
        std::string::size_type rest = line.find_first_not_of(" \t\r", i);
        if (rest != std::string::npos && line[rest] != '#')
            throw std::runtime_error("text after the value of " + key + " (quote it)");
        values_[key] = value;
    }

    // ${KEY} at line[i]: appends the value of an earlier key, returns the index after '}'.
    std::string::size_type expand(const std::string& line, std::string::size_type i,
                                  std::string& value) const {
        if (i + 1 >= line.size() || line[i + 1] != '{')
            throw std::runtime_error("write ${KEY} (or \\$ for a dollar sign)");
        auto close = line.find('}', i + 2);
        if (close == std::string::npos) throw std::runtime_error("unclosed ${");
        std::string name = line.substr(i + 2, close - i - 2);
        auto it = values_.find(name);
        if (it == values_.end()) throw std::runtime_error("${" + name + "} is not defined above");
        value += it->second;
        return close + 1;
    }

    static bool isKeyChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    }

    std::map<std::string, std::string> values_;
};

// True inside the lab (`scripts/testlab run ...`).
inline bool inLab() {
    const char* path = std::getenv("VELLORA_LAB_FIXTURE");
    return path && *path;
}

// The running lab's fixture, read once. Only call it inside the lab (after LAB_REQUIRED()).
inline const Fixture& fixture() {
    static const Fixture f = Fixture::load(std::getenv("VELLORA_LAB_FIXTURE"));
    return f;
}

// smb://host/share/a/b for a share-relative path written with "/" (as in the fixture).
inline std::string smbUrl(const std::string& host, const std::string& share,
                          const std::string& relative = {}) {
    std::string url = "smb://" + host + "/" + share;
    if (!relative.empty()) url += "/" + relative;
    return url;
}

// \\host\share\a\b for the same path, as users type it.
inline std::string uncPath(const std::string& host, const std::string& share,
                           const std::string& relative = {}) {
    std::string path = "\\\\" + host + "\\" + share;
    if (!relative.empty()) path += "\\" + relative;
    for (auto i = 2 + host.size(); i < path.size(); ++i)
        if (path[i] == '/') path[i] = '\\';
    return path;
}

}  // namespace lab

// First statement of an integration test: skips it when not run inside the test domain.
#define LAB_REQUIRED()                                                                         \
    do {                                                                                       \
        if (!::lab::inLab())                                                                   \
            GTEST_SKIP() << "needs the test domain: scripts/testlab run ctest -L integration"; \
    } while (0)
