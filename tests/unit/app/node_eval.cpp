/*
 * Checks generated print statements in node. Each check goes on one line of a per-process input
 * file as three hex texts. A node module decodes them, runs the script with a do-nothing console,
 * reads msg leniently as JSON and compares its PrinterName, Preview, Data length and method.
 * Node's output becomes the result lines, and both files are removed afterwards.
 */
#include "node_eval.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norva::testing {

namespace {

// Texts travel hex-encoded so that no byte of a name (NUL, line breaks,
// invalid UTF-8) needs quoting between the two programs.
std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // High nibble first, then low: byte 0xE6 gives "e6", so the output is twice as long as the
    // input.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::vector<std::string> CheckPrintBodiesInNode(const std::vector<TNodeCheck>& checks) {
  const std::filesystem::path folder = std::filesystem::path(NORVA_BINARY_DIR) / "app_node_checks";
  std::filesystem::create_directories(folder);
  // The process id in the file name keeps test processes that run at the same time apart.
  const std::string stem = (folder / std::to_string(::getpid())).string();
  {
    // Both streams close at the end of the enclosing block, before popen, so node reads complete
    // files.
    std::ofstream input(stem + ".txt", std::ios::binary);
    for (const TNodeCheck& c : checks)
      input << Hex(c.Script) << ' ' << Hex(c.ExpectedName) << ' ' << Hex(c.ExpectedPreview) << '\n';
    // Blank lines are skipped, and each failure is pushed as an "error:" line, so every check
    // still gets exactly one result.
    std::ofstream runner(stem + ".mjs");
    runner << "import fs from 'node:fs';\n"
              "import { parseLenientJson } from '" NORVA_SOURCE_DIR
              "/tools/print-stand-in/lenient-json.mjs';\n"
              "const text = (h) => Buffer.from(h, 'hex').toString('utf8');\n"
              "const out = [];\n"
              "for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\\n')) {\n"
              "  if (!line) continue;\n"
              "  const [script, name, preview] = line.split(' ').map(text);\n"
              "  try {\n"
              "    const msg = new Function('console', script + ';return msg;')({ log() {} });\n"
              "    const body = parseLenientJson(msg);\n"
              "    if (body.PrinterName !== name) out.push('PrinterName ' + JSON.stringify(body.PrinterName));\n"
              "    else if (body.Preview !== preview) out.push('Preview ' + JSON.stringify(body.Preview));\n"
              "    else if (body.Data.length !== 4 || body.method !== 'printreport') out.push('body ' + msg);\n"
              "    else out.push('ok');\n"
              "  } catch (e) { out.push('error: ' + e.message); }\n"
              "}\n"
              "process.stdout.write(out.join('\\n'));\n";
  }
  // 2>&1 also captures node's own errors, so a failure to start shows up as text in the results.
  const std::string command = "/usr/bin/node " + stem + ".mjs " + stem + ".txt 2>&1";
  std::string output;
  // If popen fails, output stays empty and the caller gets no results.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    ::pclose(pipe);
  }
  std::error_code ec;
  // The error_code overload keeps a missing file from throwing.
  std::filesystem::remove(stem + ".txt", ec);
  std::filesystem::remove(stem + ".mjs", ec);
  std::vector<std::string> results;
  std::istringstream lines(output);
  // The runner joins its results without a trailing newline, so no empty last line is added.
  for (std::string line; std::getline(lines, line);) results.push_back(line);
  return results;
}

}  // namespace norva::testing
