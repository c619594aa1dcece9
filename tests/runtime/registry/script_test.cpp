// The registry-script interpreter: register and unregister modes, the
// ForceRemove and NoRemove markers, quoting and replacements, failures.
#include <gtest/gtest.h>

#include "registry_test_util.h"

namespace {

using ovtest::KeyExists;
using ovtest::ReadValue;
using ovtest::ScopedStore;
using ovtest::SubkeyNames;
using ovtest::WriteValue;

// One script with the three kinds of key the tests compare: Test.Thing.1 has no marker, CLSID is
// NoRemove, and the class key below it is ForceRemove. %MODULE% is filled in by Apply.
const char kScript[] =
    "HKCR\n"
    "{\n"
    "  Test.Thing.1 = s 'Thing Class'\n"
    "  {\n"
    "    CLSID = s '{11111111-2222-3333-4444-555555555555}'\n"
    "  }\n"
    "  NoRemove CLSID\n"
    "  {\n"
    "    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'\n"
    "    {\n"
    "      ForceRemove Programmable\n"
    "      InprocServer32 = s '%MODULE%'\n"
    "      {\n"
    "        val ThreadingModel = s 'Apartment'\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// Has to name the same class as the GUID written in kScript, or the checks would look at a key the
// script never touches.
const char kClassKey[] = "CLSID\\{11111111-2222-3333-4444-555555555555}";

// Runs a script with MODULE as its single replacement. The text is passed on as given, so a caller
// whose module holds a quote must double it first.
HRESULT Apply(const char* script, const char* module, bool do_register) {
  const OvRegistryReplacement repl[] = {{"MODULE", module}};
  return OvRegistryApplyScript(script, repl, 1, do_register ? TRUE : FALSE);
}

TEST(RegistryScript, RegisterWritesTheEntries) {
  ScopedStore store("script-register");
  ASSERT_EQ(Apply(kScript, "/lib/thing.so", true), S_OK) << OvRegLastErrorText();
  EXPECT_EQ(ReadValue("Test.Thing.1"), "Thing Class");
  EXPECT_EQ(ReadValue("Test.Thing.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(ReadValue(kClassKey), "Thing Class");
  EXPECT_TRUE(KeyExists(std::string(kClassKey) + "\\Programmable"));
  // Programmable has no "= s" part, so the key is created without a default value. That reads as
  // nullopt, not as an empty string.
  EXPECT_EQ(ReadValue(std::string(kClassKey) + "\\Programmable"), std::nullopt);
  EXPECT_EQ(ReadValue(std::string(kClassKey) + "\\InprocServer32"), "/lib/thing.so");
  EXPECT_EQ(ReadValue(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
  // A call that succeeds leaves no error text behind.
  EXPECT_STREQ(OvRegLastErrorText(), "");
}

// The script is applied twice with additions made in between. What survives the second run shows
// which keys were rebuilt and which were only updated.
TEST(RegistryScript, ForceRemoveRebuildsNoRemoveKeeps) {
  ScopedStore store("script-force");
  ASSERT_EQ(WriteValue("CLSID\\{99999999-0000-0000-0000-000000000000}", "", "Neighbour"), ERROR_SUCCESS);
  ASSERT_EQ(Apply(kScript, "/old/thing.so", true), S_OK);
  // Two levels deep, so the rebuild has to remove a whole subtree and not just an empty key.
  ASSERT_EQ(WriteValue(std::string(kClassKey) + "\\Stale\\Deeper", "", "left over"), ERROR_SUCCESS);
  ASSERT_EQ(WriteValue(std::string(kClassKey), "Extra", "left over"), ERROR_SUCCESS);
  ASSERT_EQ(WriteValue("Test.Thing.1\\Kept", "", "not in the script"), ERROR_SUCCESS);

  ASSERT_EQ(Apply(kScript, "/new/thing.so", true), S_OK);
  // Subkeys come back in name order, although the script lists Programmable first.
  EXPECT_EQ(SubkeyNames(kClassKey), (std::vector<std::string>{"InprocServer32", "Programmable"}));
  EXPECT_EQ(ReadValue(kClassKey, "Extra"), std::nullopt);
  EXPECT_EQ(ReadValue(std::string(kClassKey) + "\\InprocServer32"), "/new/thing.so");
  // Keys without ForceRemove are opened and updated, not rebuilt.
  EXPECT_EQ(ReadValue("Test.Thing.1\\Kept"), "not in the script");
  EXPECT_EQ(ReadValue("CLSID\\{99999999-0000-0000-0000-000000000000}"), "Neighbour");
}

TEST(RegistryScript, UnregisterRemovesWhatTheScriptNames) {
  ScopedStore store("script-unregister");
  ASSERT_EQ(WriteValue("CLSID\\{99999999-0000-0000-0000-000000000000}", "", "Neighbour"), ERROR_SUCCESS);
  ASSERT_EQ(Apply(kScript, "/lib/thing.so", true), S_OK);
  // Added after registering and not named in the script, so only the removal of the whole tree can
  // take it away.
  ASSERT_EQ(WriteValue(std::string(kClassKey) + "\\Stale", "", "x"), ERROR_SUCCESS);
  ASSERT_EQ(Apply(kScript, "/lib/thing.so", false), S_OK);
  EXPECT_FALSE(KeyExists("Test.Thing.1"));
  EXPECT_FALSE(KeyExists(kClassKey));  // ForceRemove: gone with its stale subkey
  EXPECT_TRUE(KeyExists("CLSID"));     // NoRemove
  EXPECT_EQ(ReadValue("CLSID\\{99999999-0000-0000-0000-000000000000}"), "Neighbour");
  // Unregistering what is not there succeeds.
  EXPECT_EQ(Apply(kScript, "/lib/thing.so", false), S_OK);
}

// Parent has no marker, so unregistering takes away the entries the script names, and the key
// itself goes only if no other subkey is left in it.
TEST(RegistryScript, UnregisterKeepsKeysWithForeignSubkeysAndDeletesValues) {
  ScopedStore store("script-foreign");
  const char script[] = "HKCR { Parent = s 'p' { val Named = s 'v' Child = s 'c' } }";
  ASSERT_EQ(Apply(script, "", true), S_OK);
  ASSERT_EQ(WriteValue("Parent\\Foreign", "", "someone else's"), ERROR_SUCCESS);
  ASSERT_EQ(Apply(script, "", false), S_OK);
  EXPECT_TRUE(KeyExists("Parent"));
  EXPECT_FALSE(KeyExists("Parent\\Child"));
  EXPECT_EQ(ReadValue("Parent", "Named"), std::nullopt);
  EXPECT_EQ(SubkeyNames("Parent"), std::vector<std::string>{"Foreign"});
}

TEST(RegistryScript, QuotesAndReplacements) {
  ScopedStore store("script-quotes");
  // The caller doubles the quotes of the replacement; the interpreter undoes it.
  const char script[] = "HKCR { 'Name With Blanks' = s 'it''s %MODULE% at 100%%' { 'val' = s '' } Tab\t=\ts\t'x' }";
  // The replacement is inserted before quotes are undone: o''neil becomes o'neil, just as it''s
  // becomes it's, while %% ends up as a single percent sign.
  ASSERT_EQ(Apply(script, "/home/o''neil/lib.so", true), S_OK) << OvRegLastErrorText();
  EXPECT_EQ(ReadValue("Name With Blanks"), "it's /home/o'neil/lib.so at 100%");
  EXPECT_EQ(ReadValue("Name With Blanks\\val"), "");  // quoted: a key name, not the keyword
  EXPECT_EQ(ReadValue("Tab"), "x");
}

// Each script breaks one rule, such as an open quote, a missing brace, an unsupported type,
// another root or an unknown replacement, and each runs against a store of its own.
TEST(RegistryScript, BadScriptsChangeNothing) {
  const char* scripts[] = {
      "HKCR { A = s 'unclosed }", "HKCR { A = s 'x' ",     "HKCR { A = d '1' }",
      "HKCR { A = s unquoted }",  "HKLM { A = s 'x' }",    "HKCR { A = s '%NOSUCH%' }",
      "HKCR { A = s '%MODULE }",  "HKCR { A\\B = s 'x' }", "HKCR A",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    ScopedStore store("script-bad");
    EXPECT_EQ(Apply(script, "m", true), DISP_E_EXCEPTION);
    EXPECT_NE(std::string(OvRegLastErrorText()), "");
    // The script that lacks its closing brace has a complete entry for A before the end. A must
    // still be absent, so nothing may be written until the whole text has been read.
    EXPECT_TRUE(SubkeyNames("").empty());
    EXPECT_EQ(Apply(script, "m", false), DISP_E_EXCEPTION);
  }
  // A null script is an argument error, with a code different from that of a script that does not
  // parse.
  EXPECT_EQ(OvRegistryApplyScript(nullptr, nullptr, 0, TRUE), E_INVALIDARG);
}

TEST(RegistryScript, AFailureStopsAtOnceAndKeepsWhatWasWritten) {
  ScopedStore store("script-fail");
  // Longer than the 255 characters a key name may have. The script itself parses, so the failure
  // comes only when this key is created, after First has been written.
  const std::string too_long(300, 'k');
  const std::string script = "HKCR { First = s '1' " + too_long + " = s '2' Third = s '3' }";
  EXPECT_EQ(Apply(script.c_str(), "", true), DISP_E_EXCEPTION);
  EXPECT_NE(std::string(OvRegLastErrorText()).find("cannot create"), std::string::npos) << OvRegLastErrorText();
  EXPECT_EQ(ReadValue("First"), "1");
  EXPECT_FALSE(KeyExists("Third"));
}

}  // namespace
