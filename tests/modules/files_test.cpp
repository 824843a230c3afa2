#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "context/handletable.h"
#include "context/tambctxt.h"
#include "kel/filepolicy.h"
#include "kel/tempdir.h"
#include "kel/testserver.h"

namespace tamber {
namespace {

namespace fs = std::filesystem;

class FilesTest : public TempDirTest {
 protected:
  /// Runs statements with errors left to the script, and gives what they print.
  std::string Run(const std::string& statements) {
    KelString output;
    context_.SetOutput(&output);
    const std::string script =
        "proc main()\nTextFileHandle h\nFileFindInfo f\nint i\nbool b\n"
        "string s\nErrHandler = INLINE_HANDLER\n" +
        statements + "\nendproc\n";
    const KelString name(std::to_string(++scripts_));
    context_.ResetContext();
    EXPECT_TRUE(context_.CompileScriptBuffer(name, KelString(script), 1)) << script;
    context_.RunProcedure(KelString("main"), nullptr);
    context_.FlushOutput();
    context_.SetOutput(nullptr);
    return output.Str();
  }
  /// What an expression gives, and the error that it leaves.
  std::string Eval(const std::string& expression) {
    return Run("s = \"\" + " + expression + "\nPrint(s + \" \" + ErrCode)");
  }
  void Confine(bool toBox, bool network) {
    kel::FilePolicy policy;
    if (toBox) {
      policy.SetAccess(kel::Access::None);
      ASSERT_TRUE(policy.AddDirectory("box", kel::Access::Write));
    }
    policy.SetNetwork(network);
    context_.SetFilePolicy(policy);
  }

  TamberContext context_;
  int scripts_ = 0;
};

TEST_F(FilesTest, AHostConfinesItsScripts) {
  fs::create_directories("box/sub");
  Put("secret", "secret");
  Put("box/own", "own");
  fs::create_symlink("../secret", "box/link");
  Confine(true, true);
  for (const char* call : {"FileExists(\"secret\")",
                           "FileIsText(\"box/link\")",
                           "FileCopy(\"secret\", \"box/x\")",
                           "FileCopy(\"box/own\", \"x\")",
                           "FileMove(\"secret\", \"box/x\")",
                           "FileMove(\"box/own\", \"x\")",
                           "FileDelete(\"secret\", TRUE)",
                           "FileCreate(\"x\")",
                           "FileAddLine(\"x\", \"y\")",
                           "FileCompare(\"box/own\", \"secret\")",
                           "FileSetMode(\"secret\", 0)",
                           "FileHasVersionInfo(\"secret\")",
                           "DirCreate(\"x\")",
                           "DirDelete(\"../x\", TRUE)",
                           "DirExists(\"/etc\")",
                           "PathCreate(\"x/y\")",
                           "DirSetCurrent(\"/\")",
                           "FileConvertToUTF8(\"secret\", \"1252\")",
                           "FileDelete(\"box/sub/../../secret\", TRUE)",
                           "FileDelete(\"file:///etc/passwd\")"}) {
    EXPECT_EQ(Eval(call), "FALSE 102") << call;
    EXPECT_TRUE(context_.GetContextErrorText().View().starts_with("Refused by the host's")) << call;
  }
  EXPECT_EQ(Eval("FileCompress(\"secret\", \"box/x\")"), "-1 102");
  EXPECT_EQ(Eval("FileToString(\"secret\", TRUE)"), " 102");
  EXPECT_EQ(Eval("FileToString(\"box/own\", TRUE)"), "own 0");
  EXPECT_EQ(Eval("FileCopy(\"box/own\", \"box/sub/copy\")"), "TRUE 0");
  EXPECT_EQ(Get("secret"), "secret");
  Confine(false, false);
  EXPECT_EQ(Eval("FileCopy(\"http://u:pw@127.0.0.1:1/x\", \"box/x\")"), "FALSE 102");
  EXPECT_EQ(context_.GetContextErrorText().View().find("pw"), std::string_view::npos);
}

TEST_F(FilesTest, HandlesThatAreNone) {
  Put("a.txt", "one\n");
  EXPECT_EQ(Eval("FileGetLineCount(h)"), "0 107");
  EXPECT_EQ(Eval("FileFindNext(f)"), " 107");
  EXPECT_EQ(
      Run("h = FileTextOpen(\"a.txt\")\nPrint(\"\" + FileTextClose(h))\nb = FileTextClose(h)\n"
          "Print(\"\" + b + ErrCode)\nPrint(\" [\" + FileGetLine(h, 1) + \"]\" + FileAddLine(h, "
          "\"x\"))"),
      "TRUEFALSE107 []FALSE");
  // A handle of another context is as good as none, even one whose number is in use here.
  TamberContext other;
  const int32_t id = other.Handles().Add(std::make_unique<int>(1), "kind");
  EXPECT_EQ(context_.Handles().Find<int>(id, "kind"), nullptr);
  EXPECT_EQ(other.Handles().Find<int>(id, "another kind"), nullptr);
  EXPECT_FALSE(other.Handles().Release(id, "another kind"));
  // Left open, and changed: dropped unsaved when the context is reset.
  Run("h = FileTextOpen(\"a.txt\")\nb = FileDeleteLine(h, 1)\nf = FileFindOpen(\"*\")");
  context_.ResetContext();
  EXPECT_EQ(Get("a.txt"), "one\n");
}

TEST_F(FilesTest, FailedTransfersHaveTheirOwnCodes) {
  fs::create_directory("served");
  Put("served/file", "contents");
  Put("local", "local");
  fs::current_path("served");
  const TestServer open("http_server.py", {});
  const TestServer closed("http_server.py", {"--user", "me:secret"});
  ASSERT_TRUE(open.IsUp() && closed.IsUp());
  fs::current_path("..");
  const std::string root = "http://127.0.0.1:" + open.Port() + "/";
  const std::string guarded = "127.0.0.1:" + closed.Port() + "/file";
  const auto code = [&](const std::string& call, const std::string& name) {
    return Run("b = " + call + "\nPrint(\"\" + b + (ErrCode == " + name + "))");
  };
  const auto fetch = [](const std::string& url) {
    return "FileCopy(\"" + url + "\", \"got\", TRUE)";
  };
  EXPECT_EQ(Eval("FileCopy(\"" + root + "file\", \"got\")"), "TRUE 0");
  EXPECT_EQ(Get("got"), "contents");
  EXPECT_EQ(Eval("FileCopy(\"" + root + "file\", \"got\")"), "FALSE 105");
  const std::string failed = "FALSETRUE";
  EXPECT_EQ(code(fetch(root + "none"), "FILENET_ERR_BADPATH"), failed);
  EXPECT_EQ(code(fetch(root + "forbidden"), "FILENET_ERR_GETFILE"), failed);
  EXPECT_EQ(code(fetch(root + "half"), "FILENET_ERR_GETFILE"), failed);
  EXPECT_EQ(code(fetch("http://127.0.0.1:1/x"), "FILENET_ERR_CONNECT"), failed);
  EXPECT_EQ(code(fetch("http://" + guarded), "FILENET_ERR_LOGIN"), failed);
  EXPECT_EQ(code(fetch("http://me:wrong@" + guarded), "FILENET_ERR_PASSWORD"), failed);
  EXPECT_EQ(context_.GetContextErrorText().Str(), "http://" + guarded);
  EXPECT_EQ(code(fetch("nonsense://host/x"), "FILENET_ERR_BADPROTOCOL"), failed);
  EXPECT_EQ(code(fetch("http://bad host/x"), "FILENET_ERR_BADFORMAT"), failed);
  EXPECT_EQ(code("FileCopy(\"local\", \"" + root + "forbidden\", TRUE)", "FILENET_ERR_PUTFILE"),
            failed);
  EXPECT_EQ(code("FileDelete(\"" + root + "forbidden\")", "FILENET_ERR_DELFILE"), failed);
  EXPECT_EQ(Get("got"), "contents");
  EXPECT_EQ(Eval("FileCopy(\"local\", \"" + root + "file\")"), "FALSE 105");
  EXPECT_EQ(Eval("FileMove(\"local\", \"" + root + "moved\")"), "TRUE 0");
  EXPECT_FALSE(fs::exists("local"));
  EXPECT_EQ(Eval("FileRename(\"" + root + "moved\", \"" + root + "again\")"), "TRUE 0");
  EXPECT_EQ(Eval("FileCopy(\"" + root + "again\", \"http://me:secret@127.0.0.1:" + closed.Port() +
                 "/relayed\")"),
            "TRUE 0");
  EXPECT_EQ(Get("served/relayed"), "local");
  EXPECT_EQ(Eval("FileDelete(\"" + root + "again\")"), "TRUE 0");
  EXPECT_FALSE(fs::exists("served/again"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace tamber
