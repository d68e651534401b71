#include "CommandLine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../bench/LogGen.h"
#include "LogRecord.h"
#include "ZConfig.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Result {
  int code = -1;
  std::string out, err;
};

// Squid native lines, read in UTC: the first and the fourth are the same
// request (merged, sizes added), the fifth was not fetched directly.
constexpr const char* kSquidLog =
    "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/dir/a.html - DIRECT/1.2.3.4 text/html\n"
    "1199445630.000 5 10.0.0.6 TCP_MISS/200 2000000 GET http://srv/b - DIRECT/1.2.3.4 text/html\n"
    "1199528400.000 5 10.0.0.5 TCP_MISS/200 10 GET http://other.org/x,y\"z - DIRECT/1.2.3.4 -\n"
    "1199442100.000 5 10.0.0.5 TCP_MISS/200 66 GET http://srv/dir/a.html - DIRECT/1.2.3.4 text/html\n"
    "1199442200.000 5 10.0.0.7 TCP_DENIED/403 0 GET http://blocked/ - NONE/- -\n";

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qrlog-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    exe = QRLOG_CLI_PATH;
    squid = (root / "access.log").string();
    Write(squid, kSquidLog);
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the program in UTC with stdout and stderr caught in files.
  Result Start(const std::vector<std::string>& args, const std::string& input = "") {
    pid_t pid = Spawn(args, input);
    return Wait(pid);
  }

  // Starts the program; input: a file (or FIFO) for its standard input.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& input = "", const std::string& out = "") {
    // The table's width follows COLUMNS: only a test that sets it has it.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TZ=", 3) != 0 && std::strncmp(*e, "COLUMNS=", 8) != 0) env.emplace_back(*e);
    env.emplace_back("TZ=UTC");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string outPath = out.empty() ? (root / "stdout").string() : out, errPath = (root / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << exe;
    return rc == 0 ? pid : -1;
  }

  Result Wait(pid_t pid) {
    Result run;
    if (pid < 0) return run;
    std::string outPath = (root / "stdout").string(), errPath = (root / "stderr").string();
    int status = 0;
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    return run;
  }

  // A copy of the program with a settings file beside it, where it looks for one.
  void UseSettings(uint32_t splitFormat, const std::vector<std::pair<const char*, const char*>>& names) {
    fs::path bin = root / "bin";
    fs::create_directory(bin);
    fs::copy_file(QRLOG_CLI_PATH, bin / "qrlog-cli");
    exe = (bin / "qrlog-cli").string();
    ZTreeConfig* tree = CreateTreeConfig();
    ZConfigItem* ide = tree->GetRoot()->CreateKey("IDE");
    ide->WriteUInt("SplitFormat", splitFormat);
    ide->WriteUInt("Aliases/Count", uint32_t(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      std::string item = "Aliases/Item" + std::to_string(i);
      ide->WriteString((item + "/Address").c_str(), names[i].first);
      ide->WriteString((item + "/Name").c_str(), names[i].second);
    }
    ASSERT_TRUE(tree->Save((bin / "qrlog.zcfg").c_str()));
    DestroyTreeConfig(tree);
  }

  fs::path root;
  std::string exe;
  std::string squid;
  std::vector<std::string> extraEnv;  // "NAME=value" for the programs started
};

// The long options a text names ("--by", "--iso-dates"), each once, sorted.
std::vector<std::string> OptionsIn(const std::string& text) {
  std::vector<std::string> options;
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    if (end > at + 2 && (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))))
      options.push_back(text.substr(at, end - at));
  }
  std::sort(options.begin(), options.end());
  options.erase(std::unique(options.begin(), options.end()), options.end());
  return options;
}

TEST_F(Cli, HelpAndVersion) {
  Result version = Start({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "qrlog " QRLOG_VERSION_TEXT "\n");
  Result help = Start({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  // Every form of the command line.
  EXPECT_EQ(help.out.rfind("usage: qrlog [FILE...]\n", 0), 0u) << help.out;
  for (const char* form : {"       qrlog split --period days|weeks|decades|months", "       qrlog summary [--by site|address|date]",
                           "       qrlog --crash-report FILE\n", "       qrlog --help | --version\n",
                           "       qrlog COMMAND --help\n", "Exit codes: 0 done; 1 "})
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  EXPECT_EQ(Start({"-h"}).out, help.out);
  Result none = Start({});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("qrlog-cli --help"), std::string::npos);
}

// Each command's --help gives its usage and every option it takes, and none of the other's.
TEST_F(Cli, EachCommandHasItsOwnHelp) {
  const std::vector<std::string> all = OptionsIn(Start({"--help"}).out);
  struct Case {
    const char* command;
    std::vector<std::string> options;
  } cases[] = {
      {"split", {"--all-requests", "--format", "--help", "--out", "--period"}},
      {"summary",
       {"--all-requests", "--by", "--csv", "--encoding", "--filter", "--from", "--help", "--human", "--iso-dates",
        "--match", "--names", "--sort", "--to", "--wide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const char* help : {"--help", "-h"}) {
      Result r = Start({c.command, help, "ignored-file"});
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind(std::string("usage: qrlog ") + c.command + " ", 0), 0u) << r.out;
      EXPECT_EQ(OptionsIn(r.out), c.options) << r.out;
    }
    for (const std::string& option : c.options)
      EXPECT_TRUE(std::binary_search(all.begin(), all.end(), option)) << option << " is not in qrlog --help";
  }
}

// What users mistype: a command, an option, a short option; each says what
// was meant where it can tell, with the usage, and exits 2.
TEST_F(Cli, MistypedCommandsAndOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
    const char* usage;
  } cases[] = {
      {{"sumary", "f"}, "unknown command \"sumary\" (did you mean \"summary\"?)", "usage: qrlog [FILE...]\n"},
      {{"Summary", "f"}, "unknown command \"Summary\" (did you mean \"summary\"?)", "usage: qrlog [FILE...]\n"},
      {{"spilt"}, "unknown command \"spilt\" (did you mean \"split\"?)", "usage: qrlog [FILE...]\n"},
      {{"help"}, "unknown command \"help\" (did you mean \"--help\"?)", "usage: qrlog [FILE...]\n"},
      {{"merge", "f"}, "unknown command \"merge\"; qrlog-cli has no window", "usage: qrlog [FILE...]\n"},
      {{"summary", "-c", "f"}, "unknown option -c\n", "usage: qrlog summary [--by "},
      {{"summary", "--bi", "site", "f"}, "unknown option --bi (did you mean --by?)\n", "usage: qrlog summary "},
      {{"summary", "--h", "f"}, "option --h is ambiguous: --human, --help\n", "usage: qrlog summary "},
      {{"summary", "--wide=yes", "f"}, "option --wide takes no value\n", "usage: qrlog summary "},
      {{"split", "--periods", "days", "--out", "d", "f"}, "unknown option --periods (did you mean --period?)\n",
       "usage: qrlog split --period "},
      {{"split", "-x"}, "unknown option -x\n", "usage: qrlog split "},
      {{"--crash-report", "f.trap"}, "--crash-report is for the window, which qrlog-cli does not have",
       "usage: qrlog [FILE...]\n"},
      {{"--bogus"}, "unknown option --bogus\n", "usage: qrlog [FILE...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Result r = Start(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("qrlog: ") + c.says, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
  }
  // Options may come after the files; "--" makes the rest files; a long name may be cut short.
  Result late = Start({"summary", squid, "--csv", "--by=site"});
  EXPECT_EQ(late.code, 0);
  EXPECT_EQ(late.out.rfind("site,url,host,size,date,requests\nhttp://other.org,<ALL>,", 0), 0u) << late.out;
  EXPECT_EQ(Start({"summary", "--cs", "--by", "site", squid}).out, late.out);
  Result dashes = Start({"summary", "--csv", "--", "-c"});
  EXPECT_EQ(dashes.code, 1);
  EXPECT_NE(dashes.err.find("qrlog: Error opening source file: \"-c\""), std::string::npos) << dashes.err;
}

// --help and --version whose output cannot be written fail.
TEST_F(Cli, HelpAndVersionThatCannotBeWrittenFail) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"--version"}, {"summary", "--help"}, {"split", "-h"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    Result r = Wait(Spawn(args, "", "/dev/full"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qrlog: cannot write the output: No space left on device\n");
  }
}

TEST_F(Cli, WrongCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"summary"}, "summary needs at least one FILE"},
      {{"summary", "--by", "host", "f"}, "--by takes site, address or date"},
      {{"summary", "--by"}, "option --by needs a value"},
      {{"summary", "--sort", "name", "f"}, "--sort takes"},
      {{"summary", "--by", "site", "--sort", "host", "f"}, "--sort host does not go with --by site"},
      {{"summary", "--filter", "site", "f"}, "--filter takes"},
      {{"summary", "--filter", "date=2008-01-04", "f"}, "--filter date= takes a day"},
      {{"summary", "--csv=yes", "f"}, "option --csv takes no value"},
      {{"summary", "--by", "site", "--by=date", "f"}, "option --by given twice"},
      {{"summary", "--verbose", "f"}, "unknown option --verbose"},
      {{"split", "--out", "d", "f"}, "split needs --period"},
      {{"split", "--period", "days", "f"}, "split needs --out"},
      {{"split", "--period", "years", "--out", "d", "f"}, "--period takes days, weeks, decades or months"},
      {{"split", "--period", "days", "--format", "csv", "--out", "d", "f"}, "--format takes squid or browse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Result r = Start(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("qrlog: ") + c.says, 0), 0u) << r.err;
  }
  Result unknown = Start({"merge", squid});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.err.find("unknown command \"merge\""), std::string::npos);
}

TEST_F(Cli, SummaryTableAsTheListShowsIt) {
  Result r = Start({"summary", squid});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Lines: 5 read, 4 accepted, 1 skipped (1 not fetched directly, 0 unreadable)\n");
  EXPECT_EQ(r.out,
            "Site              Host           Size  Date                 Requests  Url\n"
            "http://other.org  10.0.0.5         10  05-01-2008 10:20:00         1  x,y\"z\n"
            "http://srv        10.0.0.5      1,300  04-01-2008 10:20:30         2  dir/a.html\n"
            "http://srv        10.0.0.6  2,000,000  04-01-2008 11:20:30         1  b\n"
            "Loaded: 3  Filtered: 3  Size: 2001310\n");
}

TEST_F(Cli, SummaryCsv) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* out;
    const char* totals;
  } cases[] = {
      {"all rows",
       {},
       "site,url,host,size,date,requests\n"
       "http://other.org,\"x,y\"\"z\",10.0.0.5,10,05-01-2008 10:20:00,1\n"
       "http://srv,dir/a.html,10.0.0.5,1300,04-01-2008 10:20:30,2\n"
       "http://srv,b,10.0.0.6,2000000,04-01-2008 11:20:30,1\n",
       "Loaded: 3  Filtered: 3  Size: 2001310\n"},
      {"by site, largest first",
       {"--by", "site", "--sort", "size:desc"},
       "site,url,host,size,date,requests\n"
       "http://srv,<ALL>,\"10.0.0.5, 10.0.0.6\",2001300,04-01-2008 10:20:30,3\n"
       "http://other.org,<ALL>,10.0.0.5,10,05-01-2008 10:20:00,1\n",
       "Loaded: 3  Filtered: 2  Size: 2001310\n"},
      {"filter by day",
       {"--filter", "date=04-01-2008", "--sort", "size"},
       "site,url,host,size,date,requests\n"
       "http://srv,dir/a.html,10.0.0.5,1300,04-01-2008 10:20:30,2\n"
       "http://srv,b,10.0.0.6,2000000,04-01-2008 11:20:30,1\n",
       "Loaded: 3  Filtered: 2  Size: 2001300\n"},
      {"filter by site, letter case ignored",
       {"--filter=site=HTTP://OTHER.ORG"},
       "site,url,host,size,date,requests\n"
       "http://other.org,\"x,y\"\"z\",10.0.0.5,10,05-01-2008 10:20:00,1\n",
       "Loaded: 3  Filtered: 1  Size: 10\n"},
      {"filter value not loaded", {"--filter", "address=10.9.9.9"}, "site,url,host,size,date,requests\n",
       "Loaded: 3  Filtered: 0  Size: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"summary", "--csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(squid);
    Result r = Start(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, std::string(c.totals) + "Lines: 5 read, 4 accepted, 1 skipped (1 not fetched directly, 0 unreadable)\n");
  }
}

TEST_F(Cli, NamesFromTheSettingsFile) {
  UseSettings(0, {{"10.0.0.5", "Accounting"}, {"10.0.0.7", "Unused"}});
  Result named = Start({"summary", "--csv", "--names", "--by", "address", squid});
  EXPECT_EQ(named.code, 0);
  EXPECT_EQ(named.out,
            "site,url,host,size,date,requests\n"
            "\"http://other.org, http://srv\",<ALL>,Accounting,1310,05-01-2008 10:20:00,3\n"
            "http://srv,<ALL>,10.0.0.6,2000000,04-01-2008 11:20:30,1\n");
  // Aggregated address lists show each known address as its name.
  Result sites = Start({"summary", "--csv", "--names", "--by", "site", "--sort", "site", squid});
  EXPECT_NE(sites.out.find("http://srv,<ALL>,\"Accounting, 10.0.0.6\","), std::string::npos) << sites.out;
  // Without --names the addresses stay.
  Result plain = Start({"summary", "--csv", "--by", "address", squid});
  EXPECT_EQ(plain.out.find("Accounting"), std::string::npos);
}

TEST_F(Cli, UnreadableFilesAndBadLines) {
  std::string missing = (root / "access-missing.log").string();
  std::string browse = (root / "browse-1.txt").string();
  Write(browse,
        "\"srv/a.html\",10.0.0.5,100,\"Fri Jan 04 10:20:30 2008\"\n"
        "\"srv/x\",10.0.0.1,5,\"Fri Jan  04 10:20:30 2008\"\n"
        "\"srv/y\",10.0.0.1,5,\"Fri Jan  04 10:20:31 2008\"\n"
        "\"srv/b.html\",10.0.0.6,200,\"Fri Jan 04 11:20:30 2008\"\n");
  Result r = Start({"summary", "--csv", missing, browse, squid});
  EXPECT_EQ(r.code, 1);
  // The other files are still summarised; the browse log by its name.
  EXPECT_NE(r.out.find("srv,a.html,10.0.0.5,100,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("http://srv,b,10.0.0.6,2000000,"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("qrlog: Error opening source file: \"" + missing + "\" Error: No such file or directory\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("qrlog: " + browse + ": 2 lines with errors skipped; the first: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Loaded: 5  Filtered: 5  Size: 2001610\n"), std::string::npos) << r.err;
  // No questions: nothing waits for an answer and nothing asks.
  EXPECT_EQ(r.err.find("What you wana do"), std::string::npos);
}

TEST_F(Cli, ProgressOnlyOnATerminal) {
  // Not a terminal: standard error carries only the totals.
  Result piped = Start({"summary", "--csv", "--sort", "size", squid});
  EXPECT_EQ(piped.err, "Loaded: 3  Filtered: 3  Size: 2001310\n" "Lines: 5 read, 4 accepted, 1 skipped (1 not fetched directly, 0 unreadable)\n");

  // A terminal sees the progress line, taken back before the totals.
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    setenv("TZ", "UTC", 1);
    execl(exe.c_str(), exe.c_str(), "summary", "--csv", "--sort", "size", squid.c_str(), (char*)nullptr);
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  size_t sorting = seen.find("\rSorting...");
  size_t clear = seen.rfind("\r\033[K");
  size_t totals = seen.find("Loaded: 3  Filtered: 3  Size: 2001310");
  ASSERT_NE(sorting, std::string::npos) << seen;
  ASSERT_NE(totals, std::string::npos) << seen;
  EXPECT_LT(sorting, clear);
  EXPECT_LT(clear, totals);
}

TEST_F(Cli, SplitWritesPeriodFilesAndKeepsTheSources) {
  fs::create_directory(root / "out");
  std::string out = (root / "out").string();
  Result r = Start({"split", "--period", "days", "--format", "browse", "--out", out, squid});
  EXPECT_EQ(r.code, 0);
  // A conversion writes records only: the line not fetched directly is counted.
  EXPECT_EQ(r.err, "Lines: 5 read, 4 accepted, 1 skipped (1 not fetched directly, 0 unreadable)\n" "qrlog: " + squid + ": 1 line was not converted (no record, or one the output format cannot hold)\n");
  EXPECT_EQ(r.out, squid + ": 2 output files in \"" + out + "\"\n");
  EXPECT_TRUE(fs::exists(squid));
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"browse-Jan-04-2008.txt", "browse-Jan-05-2008.txt"}));
  EXPECT_EQ(Slurp(root / "out" / "browse-Jan-04-2008.txt"),
            "\"srv/dir/a.html\",10.0.0.5,1234,\"Fri Jan 04 10:20:30 2008\"\n"
            "\"srv/b\",10.0.0.6,2000000,\"Fri Jan 04 11:20:30 2008\"\n"
            "\"srv/dir/a.html\",10.0.0.5,66,\"Fri Jan 04 10:21:40 2008\"\n");

  // A second source by months into the same folder, in the Squid format.
  std::string browse = (root / "browse-2.txt").string();
  Write(browse, "\"srv/a.html\",10.0.0.5,100,\"Fri Feb 01 00:00:00 2008\"\n");
  Result two = Start({"split", "--period=months", "--format=squid", "--out", out, squid, browse});
  EXPECT_EQ(two.code, 0);
  EXPECT_EQ(two.out, squid + ": 1 output file in \"" + out + "\"\n" + browse + ": 1 output file in \"" + out + "\"\n");
  EXPECT_EQ(Slurp(root / "out" / "access.Feb-2008.log"),
            "1201824000.0 0 10.0.0.5 TCP_MISS/000 100 GET srv/a.html - DIRECT/- -\n");
  // In its own format the log is copied line by line, whatever the hierarchy.
  EXPECT_EQ(Slurp(root / "out" / "access.Jan-2008.log"), kSquidLog);
}

TEST_F(Cli, SplitFormatDefaultsToTheSetting) {
  UseSettings(1, {});
  fs::create_directory(root / "out");
  Result r = Start({"split", "--period", "weeks", "--out", (root / "out").string(), squid});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Entries(root / "out"), (std::vector<std::string>{"browse-Jan-01_06-2008.txt"}));
}

TEST_F(Cli, SplitFailuresSetTheExitCode) {
  fs::create_directories(root / "out" / "access.Jan-05-2008.log");  // a folder where a file must go
  std::string out = (root / "out").string();
  Result r = Start({"split", "--period", "days", "--format", "squid", "--out", out, squid,
                 (root / "access-missing.log").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(fs::exists(squid));
  EXPECT_EQ(r.out, squid + ": 1 output file in \"" + out + "\"\n");  // the files that hold lines
  EXPECT_NE(r.err.find("qrlog: Can not create file \"" + out + "/access.Jan-05-2008.log\" Error: \"Is a directory\"\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("qrlog: " + squid + ": 1 line was not written\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qrlog: Error opening source file:"), std::string::npos) << r.err;

  Result noFolder = Start({"split", "--period", "days", "--out", (root / "nowhere").string(), squid});
  EXPECT_EQ(noFolder.code, 1);
  EXPECT_NE(noFolder.err.find("does not exist"), std::string::npos);
}

// The columns of text on a terminal: its characters (the fixtures hold no wide ones).
size_t CharsOf(const std::string& line) {
  return size_t(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Long sites, URLs and address lists: the table fits the terminal's width,
// cut texts end in "…", the URL comes last, and --wide shows every text whole.
TEST_F(Cli, TheTableFitsTheTerminal) {
  const std::string site = "http://a-rather-long-name-of-a-site.cdn.example.org";
  const std::string url = "assets/" + std::string(150, 'u') + ".js";
  std::string log;
  for (int i = 0; i < 30; ++i)
    log += std::to_string(1199442030 + i) + ".000 5 10.0.0." + std::to_string(100 + i) + " TCP_MISS/200 1000 GET " +
           site + "/" + url + " - DIRECT/1.2.3.4 -\n";
  log += "1199442100.000 5 10.0.0.5 TCP_MISS/200 7 GET http://short/x - DIRECT/1.2.3.4 -\n";
  Write(squid, log);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* columns;  // COLUMNS, or null
    size_t limit;
  } cases[] = {
      {"not a terminal", {}, nullptr, 120},
      {"COLUMNS", {}, "80", 80},
      {"by site", {"--by", "site"}, nullptr, 120},
      {"by address, narrow", {"--by", "address"}, "70", 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extraEnv.clear();
    if (c.columns) extraEnv.push_back(std::string("COLUMNS=") + c.columns);
    std::vector<std::string> args = {"summary"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(squid);
    Result r = Start(args);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = LinesOf(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "Url") << lines[0];
    bool cut = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_LE(CharsOf(lines[i]), c.limit) << lines[i];
      cut = cut || lines[i].find("…") != std::string::npos;
    }
    EXPECT_TRUE(cut) << r.out;
    if (c.options.empty()) {
      // A cut URL is the start of the URL; the short row is whole.
      const std::string& row = lines[1];
      const size_t at = row.find("assets/");
      ASSERT_NE(at, std::string::npos) << row;
      const std::string shown = row.substr(at, row.size() - at - std::string("…").size());
      EXPECT_EQ(url.compare(0, shown.size(), shown), 0) << shown;
      EXPECT_NE(r.out.find("  10.0.0.5        7  04-01-2008 10:21:40         1  x\n"), std::string::npos)
          << r.out;
    }
    if (c.options.size() == 2) {
      // The key stays whole, the list of 30 addresses or the sites is cut.
      const std::string key = c.options[1] == "site" ? site + "  10.0.0.100, 10.0.0.1" : "…  10.0.0.100  ";
      EXPECT_NE(lines[1].find(key), std::string::npos) << lines[1];
    }
  }
  // --wide: every text whole, as wide as it takes.
  extraEnv = {"COLUMNS=80"};
  Result wide = Start({"summary", "--wide", squid});
  EXPECT_EQ(wide.code, 0);
  EXPECT_NE(wide.out.find(site + "  10.0.0.100"), std::string::npos) << wide.out;
  EXPECT_NE(wide.out.find("1  " + url + "\n"), std::string::npos) << wide.out;
  EXPECT_EQ(wide.out.find("…"), std::string::npos);
  // CSV is never cut.
  Result csv = Start({"summary", "--csv", squid});
  EXPECT_NE(csv.out.find("," + url + ","), std::string::npos);

  // A terminal of 100 columns, COLUMNS unset, and COLUMNS over the terminal.
  for (const char* columns : {static_cast<const char*>(nullptr), "70"}) {
    SCOPED_TRACE(columns ? columns : "the terminal's width");
    int master = -1;
    struct winsize size {};
    size.ws_col = 100;
    size.ws_row = 40;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TZ", "UTC", 1);
      if (columns) setenv("COLUMNS", columns, 1); else unsetenv("COLUMNS");
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execl(exe.c_str(), exe.c_str(), "summary", squid.c_str(), (char*)nullptr);
      _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, size_t(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    size_t widest = 0;
    for (std::string line : LinesOf(seen)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      widest = std::max(widest, CharsOf(line));
    }
    EXPECT_EQ(widest, columns ? 70u : 100u) << seen;
  }
}

TEST(FormatOfFile, ByTheMasksOfTheFormatTable) {
  struct Case {
    const char* path;
    int format;
  } cases[] = {
      {"browse.txt", kFormatKorvane},
      {"/var/log/korvane/browse-2008-01.txt", kFormatKorvane},
      {"BROWSE1.TXT", kFormatKorvane},
      {"browse.log", kFormatSquid},
      {"logs/browse.txt/access.log", kFormatSquid},
      {"access.log", kFormatSquid},
      {"anything", kFormatSquid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FormatOfFile(c.path), c.format);
  }
}

// argv of words, as main gets it.
struct Argv {
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return int(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

TEST(RunCommandLine, LeavesOtherArgumentsToTheWindow) {
  // A word close to a command that names a file is the file.
  char folder[] = "/tmp/qrlog-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  Write("sumary", "");
  for (std::vector<std::string> words : {std::vector<std::string>{"qrlog", "access.log"},
                                         {"qrlog", "-style", "fusion"},
                                         {"qrlog"},
                                         {"qrlog", "-"},
                                         {"qrlog", "sumary"},
                                         {"qrlog", "--crash-report", "x.trap"}}) {
    SCOPED_TRACE(words.back());
    Argv a(words);
    bool handled = true;
    EXPECT_EQ(RunCommandLine(a.argc(), a.argv(), &handled), 0);
    EXPECT_FALSE(handled);
    // Without a window every command line is the command line's.
    handled = false;
    RunCommandLine(a.argc(), a.argv(), &handled, false);
    EXPECT_TRUE(handled);
  }
  fs::current_path(before);
  fs::remove_all(folder);
}

TEST(ParseWindowArgs, FilesQtOptionsAndTheCrashReport) {
  Argv a({"qrlog", "-style", "fusion", "a.log", "-platform", "offscreen", "--", "-x"});
  WindowArgs w;
  EXPECT_EQ(ParseWindowArgs(a.argc(), a.argv(), &w), -1);
  EXPECT_EQ(w.files, (std::vector<std::string>{"a.log", "-x"}));
  EXPECT_TRUE(w.platformGiven);
  EXPECT_EQ(w.crashReport, "");
  Argv report({"qrlog", "--crash-report", "crash-1.trap"});
  WindowArgs r;
  EXPECT_EQ(ParseWindowArgs(report.argc(), report.argv(), &r), -1);
  EXPECT_EQ(r.crashReport, "crash-1.trap");
  EXPECT_TRUE(r.files.empty());
  EXPECT_FALSE(r.platformGiven);
  for (std::vector<std::string> wrong : {std::vector<std::string>{"qrlog", "-sty", "x"},
                                         {"qrlog", "-c"},
                                         {"qrlog", "--crash-report"},
                                         {"qrlog", "--crash-report", "r.trap", "a.log"}}) {
    SCOPED_TRACE(wrong.back());
    Argv bad(wrong);
    EXPECT_EQ(ParseWindowArgs(bad.argc(), bad.argv(), nullptr), 2);
  }
}

}  // namespace

namespace {

const char* kLinesOfTheLog = "Lines: 5 read, 4 accepted, 1 skipped (1 not fetched directly, 0 unreadable)\n";

// Compressed copies, standard input and a FIFO all give the plain file's summary.
TEST_F(Cli, CompressedAndPipedLogsGiveThePlainSummary) {
  Result plain = Start({"summary", "--csv", squid});
  ASSERT_EQ(plain.code, 0);
  struct Tool {
    const char* command;
    const char* suffix;
  } tools[] = {{"gzip -c", ".gz"}, {"bzip2 -c", ".bz2"}, {"xz -c", ".xz"}, {"zstd -q -c", ".zst"}};
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.command);
    std::string packed = (root / ("access.log.1" + std::string(t.suffix))).string();
    ASSERT_EQ(std::system((std::string(t.command) + " '" + squid + "' > '" + packed + "'").c_str()), 0);
    Result file = Start({"summary", "--csv", packed});
    EXPECT_EQ(file.code, 0);
    EXPECT_EQ(file.out, plain.out);
    EXPECT_EQ(file.err, plain.err);
    Result piped = Start({"summary", "--csv", "-"}, packed);  // compressed on standard input
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, plain.out);
  }
  // A FIFO, as <(zcat a.gz) hands it over; the writer comes late.
  std::string fifo = (root / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = Spawn({"summary", "--csv", fifo});
  usleep(300 * 1000);
  {
    std::ofstream w(fifo, std::ios::binary);
    w << kSquidLog;
  }
  Result r = Wait(pid);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
}

TEST_F(Cli, SplitFromStandardInput) {
  fs::create_directory(root / "out");
  std::string packed = (root / "access.log.gz").string();
  ASSERT_EQ(std::system(("gzip -c '" + squid + "' > '" + packed + "'").c_str()), 0);
  Result r = Start({"split", "--period", "months", "--out", (root / "out").string(), "-"}, packed);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "-: 1 output file in \"" + (root / "out").string() + "\"\n");
  EXPECT_EQ(r.err, kLinesOfTheLog);
  EXPECT_EQ(Slurp(root / "out" / "access.Jan-2008.log"), kSquidLog);
}

TEST_F(Cli, DirectoriesAndDevicesAreRefusedAtOnce) {
  for (std::string path : {root.string(), std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    Result r = Start({"summary", path});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Error: not a regular file"), std::string::npos) << r.err;
    fs::create_directories(root / "out");
    Result s = Start({"split", "--period", "days", "--out", (root / "out").string(), path});
    EXPECT_EQ(s.code, 1);
    EXPECT_NE(s.err.find("Error: not a regular file"), std::string::npos) << s.err;
  }
}

// 0 done, 1 a file not read, 3 no request in any file read: a cron job can tell them apart.
TEST_F(Cli, ExitCodesTellNoRequestFromAFailure) {
  const std::string none = (root / "none.log").string(), missing = (root / "missing.log").string();
  Write(none, "1199442200.000 5 10.0.0.7 TCP_DENIED/403 0 GET http://blocked/ - NONE/- -\nrubbish\n");
  fs::create_directories(root / "out");
  const std::string out = (root / "out").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* input;  // standard input
  } cases[] = {
      {"no request", {"summary", none}, 3, nullptr},
      {"no request, as CSV", {"summary", "--csv", none}, 3, nullptr},
      {"no request in one of two", {"summary", none, squid}, 0, nullptr},
      {"a file not read beats no request", {"summary", none, missing}, 1, nullptr},
      {"requests, none in the range", {"summary", "--from", "2009-01-01", squid}, 0, nullptr},
      {"an empty standard input", {"summary", "-"}, 3, "/dev/null"},
      {"a device by name", {"summary", "/dev/null"}, 1, nullptr},
      {"split without a request", {"split", "--period", "days", "--out", out, none}, 3, nullptr},
      {"split of a device on standard input", {"split", "--period", "days", "--out", out, "-"}, 3, "/dev/null"},
      {"split with requests", {"split", "--period", "days", "--out", out, squid, none}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Start(c.args, c.input ? c.input : "");
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 3) {
      EXPECT_NE(r.err.find(" was recognised: 0 of "), std::string::npos) << r.err;
    }
  }
}

TEST_F(Cli, TheSameFileTwiceIsReadOnce) {
  std::string link = (root / "again.log").string();
  ASSERT_EQ(symlink(squid.c_str(), link.c_str()), 0);
  Result once = Start({"summary", "--csv", squid});
  Result twice = Start({"summary", "--csv", squid, link});
  EXPECT_EQ(twice.code, 0);
  EXPECT_EQ(twice.out, once.out);  // the sizes do not count twice
  EXPECT_NE(twice.err.find("qrlog: " + link + " is the same file as " + squid + "; it is read once\n"),
            std::string::npos)
      << twice.err;
}

TEST_F(Cli, EveryRequestOnDemandAndTheCountsOfWhatWasSkipped) {
  Result all = Start({"summary", "--csv", "--all-requests", squid});
  EXPECT_EQ(all.code, 0);
  EXPECT_NE(all.out.find("http://blocked,,10.0.0.7,0,"), std::string::npos) << all.out;
  EXPECT_EQ(all.err, "Loaded: 4  Filtered: 4  Size: 2001310\n"
                     "Lines: 5 read, 5 accepted, 0 skipped (0 not fetched directly, 0 unreadable)\n");
  // A file without a single record says so, with its counts.
  std::string none = (root / "none.log").string();
  Write(none, "1199442200.000 5 10.0.0.7 TCP_DENIED/403 0 GET http://blocked/ - NONE/- -\nrubbish\n");
  Result r = Start({"summary", none});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("qrlog: No request in " + none +
                       " was recognised: 0 of 2 lines read as a Squid native access log\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Lines: 2 read, 0 accepted, 2 skipped (1 not fetched directly, 1 unreadable)\n"),
            std::string::npos);
}

// kSquidLog as Squid's combined and common formats write it: the same summary.
constexpr const char* kCombinedLog =
    "10.0.0.5 - - [04/Jan/2008:10:20:30 +0000] \"GET http://srv/dir/a.html HTTP/1.1\" 200 1234 \"-\" "
    "\"Mozilla/5.0\" TCP_MISS:HIER_DIRECT\n"
    "10.0.0.6 - - [04/Jan/2008:06:20:30 -0500] \"GET http://srv/b HTTP/1.1\" 200 2000000 TCP_MISS:HIER_DIRECT\n"
    "10.0.0.5 - bob [05/Jan/2008:15:50:00 +0530] \"GET http://other.org/x,y\"z HTTP/1.0\" 200 10 \"-\" \"-\" "
    "TCP_MISS:DIRECT\n"
    "10.0.0.5 - - [04/Jan/2008:10:21:40 +0000] \"GET http://srv/dir/a.html HTTP/1.1\" 200 66 \"-\" \"-\" "
    "TCP_MISS:HIER_DIRECT\n"
    "10.0.0.7 - - [04/Jan/2008:10:23:20 +0000] \"GET http://blocked/ HTTP/1.1\" 403 - \"-\" \"-\" "
    "TCP_DENIED:HIER_NONE\n";

TEST_F(Cli, SummaryReadsSquidCombinedLogsAsTheirNativeTwins) {
  std::string combined = (root / "access.combined.log").string();
  Write(combined, kCombinedLog);
  for (std::vector<std::string> options :
       {std::vector<std::string>{}, {"--all-requests"}, {"--by", "site"}, {"--csv", "--sort", "size:desc"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : options[0]);
    std::vector<std::string> args = {"summary"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> native = args, other = args;
    native.push_back(squid);
    other.push_back(combined);
    Result a = Start(native), b = Start(other);
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
  }
  // A split for the Squid output copies its lines as they are.
  fs::create_directory(root / "out");
  Result split = Start({"split", "--period", "days", "--format", "squid", "--out", (root / "out").string(), combined});
  EXPECT_EQ(split.code, 0) << split.err;
  EXPECT_EQ(Entries(root / "out"), (std::vector<std::string>{"access.Jan-04-2008.log", "access.Jan-05-2008.log"}));
  EXPECT_EQ(Slurp(root / "out" / "access.Jan-05-2008.log"),
            "10.0.0.5 - bob [05/Jan/2008:15:50:00 +0530] \"GET http://other.org/x,y\"z HTTP/1.0\" 200 10 \"-\" \"-\" "
            "TCP_MISS:DIRECT\n");
  // Only lines that were not fetched directly: the message names the format.
  std::string none = (root / "none.log").string();
  Write(none, "10.0.0.7 - - [04/Jan/2008:10:23:20 +0000] \"GET http://blocked/ HTTP/1.1\" 403 0 TCP_DENIED:HIER_NONE\n");
  Result r = Start({"summary", none});
  EXPECT_NE(r.err.find("qrlog: No request in " + none +
                       " was recognised: 0 of 1 lines read as a Squid common or combined access log\n"),
            std::string::npos)
      << r.err;
}

// The generator's native log and its conversion to combined (a small awk in
// the test, the dates written at +0530) summarise alike: the same sites,
// URLs, hosts, sizes and times, every request or the direct fetches only.
TEST_F(Cli, AGeneratedNativeLogAndItsCombinedConversionSummariseAlike) {
  const std::string generator = QRLOG_GEN_SQUID;
  const std::string native = (root / "access.gen.log").string(), combined = (root / "access.gen.combined").string();
  // The shared generator, or the project's own when it is absent.
  if (fs::exists(generator) && std::system("command -v python3 >/dev/null") == 0) {
    ASSERT_EQ(std::system(("python3 '" + generator + "' --lines 10000 --seed 13 > '" + native + "'").c_str()), 0);
  } else {
    loggen::Options o;
    o.lines = 10000;
    o.seed = 13;
    FILE* f = fopen(native.c_str(), "w");
    ASSERT_NE(f, nullptr);
    loggen::Generator(o).Write(f);
    ASSERT_EQ(fclose(f), 0);
  }
  const std::string convert =
      "NF >= 10 && $1 ~ /^[0-9]+\\.[0-9]+$/ {"
      "  split($4, rs, \"/\"); split($9, hs, \"/\");"
      "  printf \"%s - %s [%s +0530] \\\"%s %s HTTP/1.1\\\" %s %s \\\"-\\\" \\\"-\\\" %s:%s\\n\","
      "    $3, $8, strftime(\"%d/%b/%Y:%H:%M:%S\", int($1) + 19800, 1), $6, $7, rs[2], $5, rs[1], hs[1]; next }"
      "{ print }";
  ASSERT_EQ(std::system(("LC_ALL=C awk '" + convert + "' '" + native + "' > '" + combined + "'").c_str()), 0);
  for (std::vector<std::string> options : {std::vector<std::string>{"--csv", "--all-requests"},
                                           {"--csv"},
                                           {"--csv", "--all-requests", "--by", "site"},
                                           {"--by", "date"}}) {
    SCOPED_TRACE(options.size() > 1 ? options[1] : options[0]);
    std::vector<std::string> a = {"summary"}, b = {"summary"};
    a.insert(a.end(), options.begin(), options.end());
    b.insert(b.end(), options.begin(), options.end());
    a.push_back(native);
    b.push_back(combined);
    Result x = Start(a), y = Start(b);
    EXPECT_EQ(x.code, 0);
    EXPECT_EQ(y.code, 0);
    EXPECT_GT(x.out.size(), 1000u);
    EXPECT_TRUE(x.out == y.out) << x.out.size() << " vs " << y.out.size();
    EXPECT_EQ(x.err, y.err);
  }
}

TEST_F(Cli, OutputThatCannotBeWrittenFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (bool csv : {true, false}) {
    std::vector<std::string> args = {"summary", squid};
    if (csv) args.insert(args.begin() + 1, "--csv");
    Result r = Wait(Spawn(args, "", "/dev/full"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("qrlog: cannot write the output: No space left on device\n"), std::string::npos) << r.err;
  }
}

TEST_F(Cli, ControlCharactersReachTheTableEscapedAndTheCsvExact) {
  Write(squid, "1199442030.123 5 10.0.0.5 TCP_MISS/200 1 GET http://srv/\x1b]0;owned\x07 - DIRECT/1.2.3.4 -\n");
  Result table = Start({"summary", squid});
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
  EXPECT_NE(table.out.find("10.0.0.5     1  04-01-2008 10:20:30         1  \\x1B]0;owned\\x07\n"), std::string::npos)
      << table.out;
  Result csv = Start({"summary", "--csv", squid});
  EXPECT_NE(csv.out.find("http://srv,\x1b]0;owned\x07,10.0.0.5,1,"), std::string::npos);
  // A C1 control (raw or in UTF-8) is escaped too; a byte that is no UTF-8
  // shows as its Latin-1 character, so that two such URLs look different.
  Write(squid,
        "1199442030.123 5 10.0.0.5 TCP_MISS/200 1 GET http://srv/caf\xE9 - DIRECT/1.2.3.4 -\n"
        "1199442030.123 5 10.0.0.5 TCP_MISS/200 1 GET http://srv/caf\xE8 - DIRECT/1.2.3.4 -\n"
        "1199442030.123 5 10.0.0.5 TCP_MISS/200 1 GET http://srv/\x9B""2J\xC2\x9B""3J\xD0\xBA - DIRECT/1.2.3.4 -\n");
  Result bytes = Start({"summary", "--sort", "url", squid});
  EXPECT_NE(bytes.out.find("  \\x9B2J\\xC2\\x9B3J\xD0\xBA\n"), std::string::npos) << bytes.out;
  EXPECT_NE(bytes.out.find("  caf\xC3\xA8\n"), std::string::npos) << bytes.out;
  EXPECT_NE(bytes.out.find("  caf\xC3\xA9\n"), std::string::npos) << bytes.out;
}

// SIGINT or SIGTERM: reading stops, every file is written out and closed,
// and the program says what it wrote.
TEST_F(Cli, AnInterruptedSplitKeepsWhatItWrote) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(root / "out");
    fs::create_directories(root / "out");
    std::string fifo = (root / ("fifo" + std::to_string(sig))).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = Spawn({"split", "--period", "days", "--out", (root / "out").string(), fifo});
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string lines;
    for (int i = 0; i < 1000; ++i)
      lines += std::to_string(1199442030 + i * 200) + ".000 5 10.0.0.5 TCP_MISS/200 1 GET http://s/" +
               std::to_string(i) + " - DIRECT/1.2.3.4 -\n";
    ASSERT_EQ(write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
    // The writer stays: the split waits for more until the signal comes.
    usleep(400 * 1000);
    kill(pid, sig);
    Result r = Wait(pid);
    close(fd);
    EXPECT_EQ(r.code, 128 + sig);
    int found = 0;
    for (auto& e : fs::directory_iterator(root / "out")) {
      std::string text = Slurp(e.path());
      found += int(std::count(text.begin(), text.end(), '\n'));
      EXPECT_EQ(text.back(), '\n');
    }
    EXPECT_EQ(found, 1000);
    EXPECT_NE(r.err.find("qrlog: interrupted: " + fifo + ": 1000 lines written, the last of 06-01-2008 17:50:30; every output file is closed\n"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace

// ---------------------------------------------------------------- time range, search, request counts

namespace {

// Squid native lines read independently of the program: whitespace fields,
// the time in whole seconds, the client, the bytes and the URL.
struct PlainLine {
  int64_t time = 0;
  std::string host, url;
  int64_t bytes = 0;
};

std::vector<PlainLine> PlainLines(const std::string& text) {
  std::vector<PlainLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string s; f >> s;) w.push_back(s);
    if (w.size() < 10) continue;
    lines.push_back({std::stoll(w[0]), w[2], w[6], std::stoll(w[4])});
  }
  return lines;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "YYYY-MM-DD HH:MM" of a time in UTC (the program runs in UTC).
std::string MinuteText(int64_t t) {
  time_t s = time_t(t);
  struct tm tm;
  gmtime_r(&s, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

// The fields of the CSV lines after the header (RFC 4180 quotes).
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row(1);
  bool quoted = false, header = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') row.back() += text[++i];
      else if (c == '"') quoted = false;
      else row.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.emplace_back();
    } else if (c == '\n') {
      if (!header) rows.push_back(row);
      header = false;
      row.assign(1, "");
    } else {
      row.back() += c;
    }
  }
  return rows;
}

struct HostSums {
  int64_t bytes = 0;
  int64_t requests = 0;
  bool operator==(const HostSums&) const = default;
};

}  // namespace

// On every real log and a generated one: the middle third of each log's time
// span, with and without a search text, collapsed by address. Each address's
// size and requests equal the sums an independent reading of the lines gives
// (the lines of the range, whose URL or client holds the text), and the line
// counts tell the lines outside the range apart.
TEST_F(Cli, TimeRangeAndSearchAgreeWithAnIndependentCount) {
  std::vector<std::string> logs;
  if (fs::is_directory(QRLOG_SQUID_REAL_DIR)) {
    for (auto& e : fs::directory_iterator(QRLOG_SQUID_REAL_DIR))
      if (e.path().extension() == ".log") logs.push_back(e.path().string());
    std::sort(logs.begin(), logs.end());
    ASSERT_GE(logs.size(), 7u);
  } else {
    std::cout << "[ NOTE     ] no real logs in " QRLOG_SQUID_REAL_DIR ": the generated log only\n";
  }
  // The shared generator's log, or the project's own when it is absent.
  const std::string generator = QRLOG_GEN_SQUID, gen = (root / "gen.log").string();
  if (fs::exists(generator) && std::system("command -v python3 >/dev/null") == 0) {
    ASSERT_EQ(std::system(("python3 '" + generator + "' --lines 30000 --seed 29 --days 3 > '" + gen + "'").c_str()), 0);
  } else {
    loggen::Options o;
    o.lines = 30000;
    o.seed = 29;
    o.days = 3;
    FILE* f = fopen(gen.c_str(), "w");
    ASSERT_NE(f, nullptr);
    loggen::Generator(o).Write(f);
    ASSERT_EQ(fclose(f), 0);
  }
  logs.push_back(gen);
  for (const std::string& log : logs) {
    const std::vector<PlainLine> lines = PlainLines(Slurp(log));
    ASSERT_FALSE(lines.empty()) << log;
    // From the time a third of the lines have reached to the one two thirds have.
    std::vector<int64_t> times;
    for (const PlainLine& l : lines) times.push_back(l.time);
    std::sort(times.begin(), times.end());
    const int64_t from = times[times.size() / 3] / 60 * 60, to = times[times.size() * 2 / 3] / 60 * 60;
    // A piece of the host name of a URL in the range, in capitals.
    std::string match;
    for (const PlainLine& l : lines) {
      if (l.time < from || l.time > to + 59) continue;
      size_t at = l.url.find("://");
      at = at == std::string::npos ? 0 : at + 3;
      std::string piece = l.url.substr(at, 4);
      if (piece.size() == 4 && std::all_of(piece.begin(), piece.end(), [](char c) { return std::isalnum(c); })) {
        for (char& c : piece) c = char(std::toupper(static_cast<unsigned char>(c)));
        match = piece;
        break;
      }
    }
    EXPECT_FALSE(match.empty()) << log;
    for (const std::string& text : {std::string(), match}) {
      SCOPED_TRACE(log + " " + MinuteText(from) + " .. " + MinuteText(to) + " match \"" + text + "\"");
      std::map<std::string, HostSums> expected;
      int64_t inRange = 0;
      for (const PlainLine& l : lines) {
        if (l.time < from || l.time > to + 59) continue;
        ++inRange;
        if (!text.empty() && Lower(l.url).find(Lower(text)) == std::string::npos &&
            Lower(l.host).find(Lower(text)) == std::string::npos)
          continue;
        expected[l.host].bytes += l.bytes;
        ++expected[l.host].requests;
      }
      std::vector<std::string> args = {"summary", "--csv", "--all-requests", "--by", "address",
                                       "--from", MinuteText(from), "--to", MinuteText(to)};
      if (!text.empty()) args.insert(args.end(), {"--match", text});
      args.push_back(log);
      Result r = Start(args);
      EXPECT_EQ(r.code, 0) << r.err;
      std::map<std::string, HostSums> got;
      for (const auto& row : CsvRows(r.out)) {
        ASSERT_EQ(row.size(), 6u) << r.out;
        got[row[2]].bytes += std::stoll(row[3]);
        got[row[2]].requests += std::stoll(row[5]);
      }
      EXPECT_TRUE(got == expected) << got.size() << " addresses shown, " << expected.size() << " expected";
      EXPECT_GT(expected.size(), 0u);
      const std::string counts = "Lines: " + std::to_string(lines.size()) + " read, " + std::to_string(inRange) +
                                 " accepted, " + std::to_string(lines.size() - inRange) + " skipped (0 not fetched " +
                                 "directly, 0 unreadable";
      EXPECT_NE(r.err.find(counts), std::string::npos) << r.err;
      if (int64_t(lines.size()) != inRange) {
        EXPECT_NE(r.err.find(std::to_string(lines.size() - inRange) + " outside the time range)"), std::string::npos)
            << r.err;
      }
    }
  }
}

// A merged record sums only its lines inside the range and shows the first
// of them; --to takes in its whole minute or day.
TEST_F(Cli, TimeRangeCutsMergedRecordsByTheirLines) {
  struct Case {
    std::vector<std::string> range;
    const char* out;
  } cases[] = {
      {{"--from", "2008-01-04 10:21"},
       "site,url,host,size,date,requests\n"
       "http://other.org,\"x,y\"\"z\",10.0.0.5,10,05-01-2008 10:20:00,1\n"
       "http://srv,dir/a.html,10.0.0.5,66,04-01-2008 10:21:40,1\n"
       "http://srv,b,10.0.0.6,2000000,04-01-2008 11:20:30,1\n"},
      {{"--to", "2008-01-04 10:20"},
       "site,url,host,size,date,requests\n"
       "http://srv,dir/a.html,10.0.0.5,1234,04-01-2008 10:20:30,1\n"},
      {{"--from", "2008-01-04 10:20:31", "--to", "2008-01-04 11:20:30"},
       "site,url,host,size,date,requests\n"
       "http://srv,dir/a.html,10.0.0.5,66,04-01-2008 10:21:40,1\n"
       "http://srv,b,10.0.0.6,2000000,04-01-2008 11:20:30,1\n"},
      {{"--to", "2008-01-04"},
       "site,url,host,size,date,requests\n"
       "http://srv,dir/a.html,10.0.0.5,1300,04-01-2008 10:20:30,2\n"
       "http://srv,b,10.0.0.6,2000000,04-01-2008 11:20:30,1\n"},
      {{"--from", "2008-01-06"}, "site,url,host,size,date,requests\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range[1]);
    std::vector<std::string> args = {"summary", "--csv"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    args.push_back(squid);
    Result r = Start(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
  }
  // Nothing in the range is no "No request ... was recognised": the lines were.
  Result empty = Start({"summary", "--from", "2009-01-01", squid});
  EXPECT_EQ(empty.err.find("was recognised"), std::string::npos) << empty.err;
  EXPECT_NE(empty.err.find("4 outside the time range"), std::string::npos) << empty.err;
}

TEST_F(Cli, SearchSortByRequestsReadableUnitsAndIsoDates) {
  Result r = Start({"summary", "--match", "DIR/A", "--human", "--iso-dates", squid});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Site        Host        Size  Date                 Requests  Url\n"
            "http://srv  10.0.0.5  1.3 KB  2008-01-04 10:20:30         2  dir/a.html\n"
            "Loaded: 3  Filtered: 1  Size: 1300\n");
  // The host is searched too; --by collapses only the records found.
  Result host = Start({"summary", "--csv", "--match", "0.0.6", "--by", "site", squid});
  EXPECT_EQ(host.out, "site,url,host,size,date,requests\nhttp://srv,<ALL>,10.0.0.6,2000000,04-01-2008 11:20:30,1\n");
  // CSV stays exact whatever --human and --iso-dates say.
  Result csv = Start({"summary", "--csv", "--human", "--iso-dates", "--sort", "requests:desc", squid});
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n', 40)),
            "site,url,host,size,date,requests\nhttp://srv,dir/a.html,10.0.0.5,1300,04-01-2008 10:20:30,2");
  Result bySite = Start({"summary", "--by", "site", "--sort", "requests", "--human", squid});
  EXPECT_EQ(bySite.out,
            "Site              Host                  Size  Date                 Requests  Url\n"
            "http://other.org  10.0.0.5              10 B  05-01-2008 10:20:00         1  <ALL>\n"
            "http://srv        10.0.0.5, 10.0.0.6  1.9 MB  04-01-2008 10:20:30         3  <ALL>\n"
            "Loaded: 3  Filtered: 2  Size: 2001310\n");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } wrong[] = {
      {{"--from", "2008-13-01"}, "--from takes YYYY-MM-DD"},
      {{"--to", "04-01-2008"}, "--to takes YYYY-MM-DD"},
      {{"--from", "2008-02-30 10:00"}, "--from takes"},
      {{"--to", "2008-01-04 24:00"}, "--to takes"},
      {{"--from", "2008-01-05", "--to", "2008-01-04"}, "--from is later than --to"},
      {{"--match", ""}, "--match needs a text"},
      {{"--by", "site", "--sort", "date"}, "--sort date does not go with --by site"},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"summary"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(squid);
    Result bad = Start(args);
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
  }
}
