// The registrar of the Windows build: the registry-script parser and its
// application through the system registry functions.
#include "registrar.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "registry_script_text.h"

namespace {

using ovrt::script::EqualsNoCase;
using ovrt::script::Token;

// Converts from the system code page in two calls: the first, without a buffer, returns the length
// in wide characters, the second fills a string of that size. Empty input returns early because
// MultiByteToWideChar fails on a zero length; a failed conversion gives an empty string too.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// How a key is treated in the two modes. kNone is created on registering and deleted on
// unregistering once it has no subkeys; kDelete removes the key in both modes.
enum class Mark { kNone, kForceRemove, kNoRemove, kDelete };

struct Value {
  std::wstring name;  // empty: the default value
  std::wstring text;
};

// A key of the script: its values and subkeys in script order.
struct Node {
  std::wstring name;
  Mark mark = Mark::kNone;
  std::vector<Value> values;
  std::vector<Node> children;
};

// Recursive descent over the token list with a single cursor, pos_. Nothing backtracks: once a
// method returns false, the whole parse is given up.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Takes any number of HKCR blocks in a row; an empty token list succeeds with no roots. A root
  // keeps an empty name, as OvRegistryApplyScript walks just its children.
  bool Parse(std::vector<Node>* roots) {
    while (pos_ < tokens_.size()) {
      const Token& root = tokens_[pos_++];
      if (root.quoted || !(EqualsNoCase(root.text, "HKCR") || EqualsNoCase(root.text, "HKEY_CLASSES_ROOT")))
        return false;
      Node node;
      node.mark = Mark::kNoRemove;
      if (!Expect("{") || !Block(&node)) return false;
      roots->push_back(std::move(node));
    }
    return true;
  }

 private:
  // A quoted token is not punctuation, so '{' in quotes can serve as a name.
  bool AtPunct(const char* p) const {
    return pos_ < tokens_.size() && !tokens_[pos_].quoted && tokens_[pos_].text == p;
  }
  bool Expect(const char* p) {
    if (!AtPunct(p)) return false;
    ++pos_;
    return true;
  }
  // "= s 'text'" after a key or value name.
  bool StringValue(std::wstring* text) {
    if (!Expect("=") || pos_ >= tokens_.size() || tokens_[pos_].quoted || !EqualsNoCase(tokens_[pos_].text, "s"))
      return false;
    ++pos_;
    if (pos_ >= tokens_.size() || !tokens_[pos_].quoted) return false;
    *text = Wide(tokens_[pos_++].text);
    return true;
  }
  // The items of a block up to and including its closing brace.
  bool Block(Node* node) {
    for (;;) {
      if (pos_ >= tokens_.size()) return false;
      if (Expect("}")) return true;
      Token t = tokens_[pos_++];
      if (!t.quoted && EqualsNoCase(t.text, "val")) {
        if (pos_ >= tokens_.size() || AtPunct("=") || AtPunct("{") || AtPunct("}")) return false;
        Value v;
        v.name = Wide(tokens_[pos_++].text);
        if (!StringValue(&v.text)) return false;
        node->values.push_back(std::move(v));
        continue;
      }
      Node child;
      if (!t.quoted && EqualsNoCase(t.text, "ForceRemove")) {
        child.mark = Mark::kForceRemove;
      } else if (!t.quoted && EqualsNoCase(t.text, "NoRemove")) {
        child.mark = Mark::kNoRemove;
      } else if (!t.quoted && EqualsNoCase(t.text, "Delete")) {
        child.mark = Mark::kDelete;
      }
      // The token after a mark is taken as the key name even if it spells a mark itself:
      // ForceRemove Delete names a key called Delete.
      if (child.mark != Mark::kNone) {
        if (pos_ >= tokens_.size()) return false;
        t = tokens_[pos_++];
      }
      if (!t.quoted && (t.text == "{" || t.text == "}" || t.text == "=")) return false;
      // RegCreateKeyExW with an empty subkey name opens the parent itself, so an empty name must
      // not get past this point.
      if (t.text.empty() || t.text.find('\\') != std::string::npos) return false;  // one key, not a path
      child.name = Wide(t.text);
      if (AtPunct("=")) {
        Value v;
        if (!StringValue(&v.text)) return false;
        child.values.insert(child.values.begin(), std::move(v));
      }
      if (Expect("{") && !Block(&child)) return false;
      node->children.push_back(std::move(child));
    }
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Owns one registry handle and closes it on leaving scope; two owners would close it twice, hence
// no copying. out() does not close a handle already held, so use it for one open call per object.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool SetString(HKEY key, const Value& v) {
  // REG_SZ data includes its terminator and is counted in bytes: "abc" with a two-byte wchar_t
  // gives (3 + 1) * 2 = 8.
  const DWORD bytes = static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(v.text.c_str()), bytes) == ERROR_SUCCESS;
}

bool Register(HKEY parent, const Node& node) {
  if (node.mark == Mark::kForceRemove || node.mark == Mark::kDelete) {
    // A key that is already missing counts as deleted. Delete then returns before the create call,
    // so values and subkeys the script puts under such a key have no effect.
    const LONG rc = RegDeleteTreeW(parent, node.name.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
    if (node.mark == Mark::kDelete) return true;
  }
  Key key;
  if (RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      key.out(), nullptr) != ERROR_SUCCESS)
    return false;
  for (const Value& v : node.values)
    if (!SetString(key.get(), v)) return false;
  for (const Node& child : node.children)
    if (!Register(key.get(), child)) return false;
  return true;
}

// Works in the opposite order to Register: subkeys first, then the key itself. If the key cannot
// be opened, its whole branch is skipped.
void Unregister(HKEY parent, const Node& node) {
  if (node.mark == Mark::kForceRemove || node.mark == Mark::kDelete) {
    RegDeleteTreeW(parent, node.name.c_str());
    return;
  }
  {
    // This scope closes the handle before RegDeleteKeyW below; with a handle still open the key
    // would only be marked for deletion.
    Key key;
    if (RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, key.out()) != ERROR_SUCCESS) return;
    // The default value is passed over: it goes when the key itself is deleted, and stays on a
    // NoRemove key.
    for (const Value& v : node.values)
      if (!v.name.empty()) RegDeleteValueW(key.get(), v.name.c_str());
    for (const Node& child : node.children) Unregister(key.get(), child);
  }
  // Fails, and so keeps the key, while a subkey the script does not name
  // is still there.
  if (node.mark != Mark::kNoRemove) RegDeleteKeyW(parent, node.name.c_str());
}

}  // namespace

HRESULT OvRegistryApplyScript(const char* script, const OvRegistryReplacement* replacements,
                              size_t replacementCount, BOOL fRegister) {
  try {
    if (script == nullptr) return DISP_E_EXCEPTION;
    std::string text, error;  // the platform's registrar reports no details
    std::vector<Token> tokens;
    // Expansion comes before tokenizing, so a replacement value is read as script text: a single
    // quote in it must already be doubled by the caller.
    if (!ovrt::script::Expand(std::string_view(script), replacements, replacementCount, &text, &error) ||
        !ovrt::script::Tokenize(text, &tokens, &error))
      return DISP_E_EXCEPTION;
    std::vector<Node> roots;
    if (!Parser(std::move(tokens)).Parse(&roots)) return DISP_E_EXCEPTION;
    for (const Node& root : roots) {
      if (fRegister) {
        for (const Node& child : root.children)
          if (!Register(HKEY_CLASSES_ROOT, child)) return DISP_E_EXCEPTION;
      } else {
        for (const Node& child : root.children) Unregister(HKEY_CLASSES_ROOT, child);
      }
    }
    return S_OK;
  } catch (...) {
    return DISP_E_EXCEPTION;
  }
}

bool OvRegistryResourceScript(const void* address, int id, std::string* script) {
  HMODULE module = nullptr;
  // The first flag makes the second argument an address inside the module instead of a name; the
  // other leaves the module's reference count alone, so no FreeLibrary is due.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return false;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return false;
  // The length comes from the resource's size, as its data need not end in a zero.
  script->assign(static_cast<const char*>(data), size);
  return true;
}
