// Collects every finalised script text of this test process into one folder and,
// when the process ends, hands them all to node's parser in one run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script_test_support.h"

namespace norva::testing {

namespace {

// Each test process gets its own folder named by its pid, so parallel test binaries do not mix
// their scripts; the static keeps the path fixed for the life of the process.
std::filesystem::path ScriptFolder() {
  static const std::filesystem::path folder =
      std::filesystem::path(NORVA_BINARY_DIR) / "script_texts" / std::to_string(::getpid());
  return folder;
}

// Numbers the recorded files, and stays 0 when nothing was recorded, in which case TearDown skips
// the node run.
int& ScriptCount() {
  static int count = 0;
  return count;
}

class SyntaxCheckEnvironment : public ::testing::Environment {
public:
  // Runs once after all tests, because the environment is registered globally below.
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
    // The runner is written beside the folder, not inside it: the node script reads every file in
    // the folder, and would otherwise parse itself.
    const std::string runner = folder.parent_path().string() + "/check_" + std::to_string(::getpid()) + ".cjs";
    {
      std::ofstream out(runner);
      out << js;
    }
    // stderr is merged into the pipe, so node's own errors show up in the failure message.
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
    // The folder is removed only when every script parsed, so failing scripts stay on disk for
    // inspection.
    if (status == 0) std::filesystem::remove_all(folder, ec);
  }
};

// Registration happens during static initialisation, before the tests run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SyntaxCheckEnvironment);

}  // namespace

void RecordScript(const std::string& text) {
  const std::filesystem::path folder = ScriptFolder();
  std::filesystem::create_directories(folder);
  // Each script gets the next number, for example script_1.js and then script_2.js, so no file is
  // overwritten within the run.
  std::ofstream out(folder / ("script_" + std::to_string(++ScriptCount()) + ".js"), std::ios::binary);
  out << text;
}

// One node process evaluates the whole batch. With indirect eval ((0,eval)) each expression runs
// in the global scope, and a throw becomes that entry's "error: " text.
std::vector<std::string> EvaluateInNode(const std::vector<std::string>& expressions) {
  // Expressions and results travel NUL-separated, so that no quoting is
  // needed on either side.
  const std::filesystem::path folder = ScriptFolder().parent_path();
  std::filesystem::create_directories(folder);
  const std::string stem = (folder / ("eval_" + std::to_string(::getpid()))).string();
  {
    std::ofstream input(stem + ".txt", std::ios::binary);
    // Every expression is followed by a NUL, so node's split leaves an empty last piece, which
    // parts.pop() drops.
    for (const std::string& e : expressions) input << e << '\0';
    std::ofstream runner(stem + ".cjs");
    runner << "const fs=require('fs');"
              "const parts=fs.readFileSync(process.argv[2],'utf8').split('\\0');parts.pop();"
              "const out=parts.map(e=>{try{return String((0,eval)(e))}catch(x){return 'error: '+x.message}});"
              "process.stdout.write(out.join('\\0'));";
  }
  const std::string command = "/usr/bin/node " + stem + ".cjs " + stem + ".txt";
  std::vector<std::string> results;
  FILE* pipe = ::popen(command.c_str(), "r");
  // If node cannot be started, the result is an empty vector rather than one entry per expression.
  if (!pipe) return results;
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  ::pclose(pipe);
  std::error_code ec;
  std::filesystem::remove(stem + ".txt", ec);
  std::filesystem::remove(stem + ".cjs", ec);
  size_t start = 0;
  // A missing trailing separator takes the rest of the output for the current entry; if output
  // runs out early, fewer results than expressions are returned.
  for (size_t i = 0; i < expressions.size(); ++i) {
    const size_t end = output.find('\0', start);
    results.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return results;
}

}  // namespace norva::testing
