// The registry-script interpreter: parses the registrar's text format and
// applies it through the registry functions in one write batch.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "registry_internal.h"
#include "registry_script_text.h"

namespace {

using ovrt::reg::SetErrorText;
using ovrt::script::EqualsNoCase;
using ovrt::script::Token;

// What Register and Unregister do with a key. kNone creates or opens it and, on unregistering,
// deletes it once its listed entries are gone. kForceRemove clears the whole tree before creating
// it, and again on unregistering. kNoRemove leaves the key itself in place on unregistering.
// kDelete removes the tree in both directions and never creates the key.
enum class Mark { kNone, kForceRemove, kNoRemove, kDelete };

// A key of the script with its default value and, in script order, its
// named values and subkeys.
struct Node {
  std::string name;
  Mark mark = Mark::kNone;
  bool has_default = false;
  std::string default_value;
  // Script order lives here alone: a subkey's item holds its position in children, which stays
  // right when that vector grows and moves its nodes. A block with a value, key A and key B gives
  // three items, the last two with child 0 and 1.
  struct Item {
    bool is_value;
    std::string value_name, value;  // is_value
    size_t child;                   // else: index into children
  };
  std::vector<Item> items;
  std::vector<Node> children;
};

// Recursive descent over the token list with pos_ as the only cursor. A method that fails leaves
// pos_ where it stopped, so a parser serves for one Parse call. The text is held as a view and has
// to outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Parse(std::vector<Node>* roots, std::string* error) {
    if (!ovrt::script::Tokenize(text_, &tokens_, error)) return false;
    // A script may hold several root blocks; one without tokens yields no roots and succeeds.
    while (pos_ < tokens_.size()) {
      const Token& root = tokens_[pos_];
      if (root.quoted || !(EqualsNoCase(root.text, "HKCR") || EqualsNoCase(root.text, "HKEY_CLASSES_ROOT"))) {
        return Fail(root, "root key '" + root.text + "' is not supported (only HKCR)", error);
      }
      ++pos_;
      Node node;
      node.name = "HKCR";
      node.mark = Mark::kNoRemove;
      if (!Expect("{", error) || !Block(&node, error)) return false;
      roots->push_back(std::move(node));
    }
    return true;
  }

 private:
  bool Fail(const Token& at, const std::string& what, std::string* error) {
    *error = "line " + std::to_string(at.line) + ": " + what;
    return false;
  }
  // Used once the tokens have run out, when there is none left to take a line number from.
  bool FailAtEnd(const std::string& what, std::string* error) {
    *error = "end of script: " + what;
    return false;
  }

  // Quoted tokens never match, so a quoted '}' or 'val' can serve as a name instead of ending a
  // block or starting a value.
  bool Is(const char* word) const {
    return pos_ < tokens_.size() && !tokens_[pos_].quoted && tokens_[pos_].text == word;
  }
  bool IsKeyword(const char* word) const {
    return pos_ < tokens_.size() && !tokens_[pos_].quoted && EqualsNoCase(tokens_[pos_].text, word);
  }
  bool Expect(const char* word, std::string* error) {
    if (pos_ >= tokens_.size()) return FailAtEnd(std::string("'") + word + "' expected", error);
    if (!Is(word)) return Fail(tokens_[pos_], std::string("'") + word + "' expected", error);
    ++pos_;
    return true;
  }
  bool Name(std::string* name, std::string* error) {
    if (pos_ >= tokens_.size()) return FailAtEnd("a key or value name expected", error);
    const Token& t = tokens_[pos_];
    if (!t.quoted && (t.text == "{" || t.text == "}" || t.text == "=")) return Fail(t, "a name expected", error);
    // Each name stands for one key level, while the registry functions take a backslash in a
    // subkey as a path separator.
    if (t.text.find('\\') != std::string::npos) return Fail(t, "a name may not hold '\\'", error);
    *name = t.text;
    ++pos_;
    return true;
  }
  // "= s 'text'"
  bool StringValue(std::string* value, std::string* error) {
    if (!Expect("=", error)) return false;
    if (pos_ >= tokens_.size()) return FailAtEnd("a value type expected", error);
    if (!IsKeyword("s")) return Fail(tokens_[pos_], "only string values ('s') are supported", error);
    ++pos_;
    if (pos_ >= tokens_.size()) return FailAtEnd("a quoted value expected", error);
    if (!tokens_[pos_].quoted) return Fail(tokens_[pos_], "a quoted value expected", error);
    *value = tokens_[pos_++].text;
    return true;
  }

  // The entries of a block up to its closing brace.
  bool Block(Node* parent, std::string* error) {
    while (true) {
      if (pos_ >= tokens_.size()) return FailAtEnd("'}' expected", error);
      if (Is("}")) {
        ++pos_;
        return true;
      }
      if (IsKeyword("val")) {
        ++pos_;
        Node::Item item{true, std::string(), std::string(), 0};
        if (!Name(&item.value_name, error) || !StringValue(&item.value, error)) return false;
        parent->items.push_back(std::move(item));
        continue;
      }
      Node node;
      // At most one mark is read per key; the word after it is taken as the name, so "NoRemove
      // Delete" declares a key called Delete.
      if (IsKeyword("ForceRemove")) {
        node.mark = Mark::kForceRemove;
        ++pos_;
      } else if (IsKeyword("NoRemove")) {
        node.mark = Mark::kNoRemove;
        ++pos_;
      } else if (IsKeyword("Delete")) {
        node.mark = Mark::kDelete;
        ++pos_;
      }
      if (!Name(&node.name, error)) return false;
      if (Is("=")) {
        node.has_default = true;
        if (!StringValue(&node.default_value, error)) return false;
      }
      if (Is("{")) {
        ++pos_;
        if (!Block(&node, error)) return false;
      }
      // The index is taken before the node is pushed, so it is the position the node is about to
      // get.
      parent->items.push_back(Node::Item{false, std::string(), std::string(), parent->children.size()});
      parent->children.push_back(std::move(node));
    }
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Returns true on failure. The detail left by the failed registry call is copied before
// SetErrorText replaces it; the generic message for the code only fills in when there is none.
bool Failed(LONG err, const std::string& what) {
  if (err == ERROR_SUCCESS) return false;
  std::string detail = OvRegLastErrorText();
  if (detail.empty()) detail = ovrt::reg::ErrorMessage(err);
  SetErrorText("Registry script: " + what + ": " + detail);
  return true;
}

// Works depth first in script order and stops at the first failure. The parent handle and the
// node's name locate the key; path only serves the error messages.
bool Register(HKEY parent, const Node& node, const std::string& path) {
  const std::string here = path + "\\" + node.name;
  if (node.mark == Mark::kForceRemove || node.mark == Mark::kDelete) {
    const LONG err = RegDeleteTreeA(parent, node.name.c_str());
    // Nothing to delete is the normal case on a first registration.
    if (err != ERROR_FILE_NOT_FOUND && Failed(err, "cannot delete " + here)) return false;
    if (node.mark == Mark::kDelete) return true;
  }
  HKEY key;
  if (Failed(RegCreateKeyExA(parent, node.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
             "cannot create " + here))
    return false;
  bool ok = true;
  if (node.has_default) {
    // The size counts the terminating null, as REG_SZ data does: "abc" is passed as 4 bytes.
    ok = !Failed(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(node.default_value.c_str()),
                                static_cast<DWORD>(node.default_value.size() + 1)),
                 "cannot set the default value of " + here);
  }
  // A failure ends the loop rather than returning, so that the key is still closed below.
  for (size_t i = 0; ok && i < node.items.size(); ++i) {
    const Node::Item& item = node.items[i];
    if (item.is_value) {
      ok = !Failed(
          RegSetValueExA(key, item.value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(item.value.c_str()),
                         static_cast<DWORD>(item.value.size() + 1)),
          "cannot set the value " + item.value_name + " of " + here);
    } else {
      ok = Register(key, node.children[item.child], here);
    }
  }
  RegCloseKey(key);
  return ok;
}

// Unregistering skips what fails and goes on with the next entry.
void Unregister(HKEY parent, const Node& node) {
  if (node.mark == Mark::kForceRemove || node.mark == Mark::kDelete) {
    RegDeleteTreeA(parent, node.name.c_str());
    return;
  }
  HKEY key;
  if (RegOpenKeyExA(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // Subkeys go before their parent, because the plain key deletion at the end does not remove a
  // key that still has some.
  for (const Node::Item& item : node.items) {
    if (item.is_value)
      RegDeleteValueA(key, item.value_name.c_str());
    else
      Unregister(key, node.children[item.child]);
  }
  RegCloseKey(key);
  // A key that keeps subkeys the script does not name stays.
  if (node.mark != Mark::kNoRemove) RegDeleteKeyA(parent, node.name.c_str());
}

// The root nodes are only containers: their entries are applied straight to HKEY_CLASSES_ROOT. A
// value among them stops a registration but is passed over when unregistering.
HRESULT Apply(const std::vector<Node>& roots, bool do_register) {
  for (const Node& root : roots) {
    for (const Node::Item& item : root.items) {
      if (item.is_value) {
        if (do_register) {
          SetErrorText("Registry script: a value directly under HKCR is not supported");
          return DISP_E_EXCEPTION;
        }
        continue;
      }
      const Node& node = root.children[item.child];
      if (do_register) {
        if (!Register(HKEY_CLASSES_ROOT, node, "HKCR")) return DISP_E_EXCEPTION;
      } else {
        Unregister(HKEY_CLASSES_ROOT, node);
      }
    }
  }
  return S_OK;
}

}  // namespace

extern "C" {

HRESULT OvRegistryApplyScript(const char* script, const OvRegistryReplacement* replacements, size_t replacementCount,
                              BOOL fRegister) {
  if (!script || (replacementCount && !replacements)) {
    SetErrorText("Registry script: no script text");
    return E_INVALIDARG;
  }
  std::string text, error;
  std::vector<Node> roots;
  // The whole script is expanded and parsed before the batch opens, so a syntax error changes
  // nothing in the registry.
  if (!ovrt::script::Expand(script, replacements, replacementCount, &text, &error) || !Parser(text).Parse(&roots, &error)) {
    SetErrorText("Registry script: " + error);
    return DISP_E_EXCEPTION;
  }
  HRESULT hr = S_OK;
  {
    // The registry calls made by Apply join this batch's transaction, so other processes see their
    // changes together at the commit.
    ovrt::reg::WriteBatch batch;
    if (batch.status() != ERROR_SUCCESS) {
      Failed(batch.status(), "cannot open the registry");
      return DISP_E_EXCEPTION;
    }
    hr = Apply(roots, fRegister != FALSE);
    // Committed here even if Apply failed, which keeps the entries written before the failure. The
    // explicit call is needed for its result, which the destructor would drop; a good commit
    // leaves Apply's error text intact.
    const LONG end = batch.Commit();
    if (end != ERROR_SUCCESS) {
      Failed(end, "cannot save the changes");
      hr = DISP_E_EXCEPTION;
    }
  }
  // Also clears details left behind by deletions that Unregister skipped.
  if (hr == S_OK) SetErrorText(std::string());
  return hr;
}

}  // extern "C"
