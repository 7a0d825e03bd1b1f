// Collects every finalised script text of this test process into one folder and,
// when the process ends, hands them all to node's parser in one run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "script_test_support.h"

namespace norva::testing {

namespace {

std::filesystem::path ScriptFolder() {
  static const std::filesystem::path folder =
      std::filesystem::path(NORVA_BINARY_DIR) / "script_texts" / std::to_string(::getpid());
  return folder;
}

int& ScriptCount() {
  static int count = 0;
  return count;
}

class SyntaxCheckEnvironment : public ::testing::Environment {
public:
  void TearDown() override {
    const std::filesystem::path folder = ScriptFolder();
    if (ScriptCount() == 0) return;
    // One node process: every file is compiled with new Function; any
    // syntax error is printed and fails the run.
    const std::string js =
        "const fs=require('fs'),p=require('path');let bad=0;"
        "for(const f of fs.readdirSync(process.argv[2])){"
        "const t=fs.readFileSync(p.join(process.argv[2],f),'utf8');"
        "try{new Function(t)}catch(e){bad++;console.log(f+': '+e.message+'\\n'+t)}}"
        "process.exit(bad?1:0)";
    const std::string script = (folder / "check.cjs.txt").string();
    const std::string runner = folder.parent_path().string() + "/check_" + std::to_string(::getpid()) + ".cjs";
    {
      std::ofstream out(runner);
      out << js;
    }
    const std::string command = "/usr/bin/node " + runner + " " + folder.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << "generated script does not parse:\n" << output;
    (void)script;
    std::error_code ec;
    std::filesystem::remove(runner, ec);
    if (status == 0) std::filesystem::remove_all(folder, ec);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SyntaxCheckEnvironment);

}  // namespace

void RecordScript(const std::string& text) {
  const std::filesystem::path folder = ScriptFolder();
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / ("script_" + std::to_string(++ScriptCount()) + ".js"), std::ios::binary);
  out << text;
}

}  // namespace norva::testing
