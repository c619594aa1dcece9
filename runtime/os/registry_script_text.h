// The text of a registry script, before it is parsed: %NAME% replacements
// and the tokens. Shared by the runtime's script interpreter
// (runtime/src/registry_script.cpp) and the Windows build's registrar
// (runtime/win32/registrar.cpp), so that both builds read a script the
// same way; it sits in the layer both builds compile. registrar.h
// describes the format. Header-only, with no platform names.
#ifndef OVOS_REGISTRY_SCRIPT_TEXT_H
#define OVOS_REGISTRY_SCRIPT_TEXT_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrt {
namespace script {

// True when a and b are equal but for the case of ASCII letters.
inline bool EqualsNoCase(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Expand writes script to *out with each %NAME% replaced by the value of
// the replacement of that name (case-insensitive; "%%" gives "%").
// Replacement is OvRegistryReplacement, which each build declares. Returns
// false, with *error saying why, on an unknown or unclosed one.
template <typename Replacement>
bool Expand(std::string_view script, const Replacement* repl, size_t count, std::string* out, std::string* error) {
  out->clear();
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '%') {
      out->push_back(script[i]);
      continue;
    }
    const size_t end = script.find('%', i + 1);
    if (end == std::string_view::npos) {
      *error = "a '%' without its closing '%'";
      return false;
    }
    const std::string_view name = script.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out->push_back('%');
    } else {
      const Replacement* found = nullptr;
      for (size_t k = 0; k < count && !found; ++k)
        if (repl[k].name && EqualsNoCase(name, repl[k].name)) found = &repl[k];
      if (!found || !found->value) {
        *error = "no replacement for %" + std::string(name) + "%";
        return false;
      }
      out->append(found->value);
    }
    i = end;
  }
  return true;
}

struct Token {
  std::string text;
  bool quoted;
  int line;  // where the token starts, from 1
};

// Tokenize splits text at white space: braces and '=' stand alone, so
// "{...}" is a name. A token in single quotes may hold blanks and line
// breaks, and a single quote written twice stands for one. Returns false,
// with *error saying where, on a quoted text that is not closed.
inline bool Tokenize(std::string_view text, std::vector<Token>* tokens, std::string* error) {
  int line = 1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token token{std::string(), c == '\'', line};
    if (token.quoted) {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            token.text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (text[i] == '\n') ++line;
        token.text.push_back(text[i++]);
      }
      if (!closed) {
        *error = "line " + std::to_string(token.line) + ": a quoted text is not closed";
        return false;
      }
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
        token.text.push_back(text[i++]);
    }
    tokens->push_back(std::move(token));
  }
  return true;
}

}  // namespace script
}  // namespace ovrt

#endif  // OVOS_REGISTRY_SCRIPT_TEXT_H
