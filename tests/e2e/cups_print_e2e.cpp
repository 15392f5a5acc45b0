// The report printed through a real CUPS: Debian's cupsd runs in the test's
// own directory (configuration, spool, cache, state, logs and a Unix socket
// there) with one queue on the cups-pdf backend, made the default; brak17,
// in a terminal on a host of 60 users made by tools/mkbbs, prints a Normal
// report of all four groups at 6 lines an inch and a Wide one of groups 1
// to 3 at 8 lines an inch to LPT1, which is the lp spooler here.  Each job
// must come out as a PDF of exactly the pages the report has (pdfinfo),
// titled as the report.
//
// cups-pdf reads its settings from /etc/cups only; cupsd runs in a mount
// namespace of its own in which a file of the test is bound over
// /etc/cups/cups-pdf.conf, so the PDFs land in the test's directory and
// nothing outside it is written.  That, and cups-pdf itself, needs root:
// elsewhere the test says why it cannot start cupsd and skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/fixtures.h"
#include "platform/dos.h"

namespace {

const char* const CUPSD = "/usr/sbin/cupsd";
const char* const LPADMIN = "/usr/sbin/lpadmin";
const char* const LPSTAT = "/usr/bin/lpstat";
const char* const PDFINFO = "/usr/bin/pdfinfo";
const char* const CUPS_PDF_BACKEND = "/usr/lib/cups/backend/cups-pdf";
const char* const CUPS_PDF_CONF = "/etc/cups/cups-pdf.conf";
const char* const CUPS_PDF_PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";

void pause_ms(int ms) {
  struct timespec step = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&step, nullptr);
}

// The PDFs cups-pdf has finished, oldest first.
std::vector<std::string> pdf_files(const std::string& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.path().extension() == ".pdf") found.push_back(entry.path());
  std::sort(found.begin(), found.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code e;
    return std::filesystem::last_write_time(a, e) < std::filesystem::last_write_time(b, e);
  });
  std::vector<std::string> names;
  for (const auto& p : found) names.push_back(p.string());
  return names;
}

// A field of pdfinfo's output ("Pages", "Title"), or "".
std::string pdf_field(const std::string& pdfinfo_output, const std::string& field) {
  size_t at = pdfinfo_output.find("\n" + field + ":");
  if (at == std::string::npos && pdfinfo_output.rfind(field + ":", 0) == 0)
    at = 0;
  else if (at != std::string::npos)
    at += 1;
  if (at == std::string::npos) return "";
  size_t value = pdfinfo_output.find_first_not_of(' ', at + field.size() + 1);
  size_t end = pdfinfo_output.find('\n', value);
  return pdfinfo_output.substr(value, end == std::string::npos ? std::string::npos : end - value);
}

class CupsPrintE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_init_for_tests();
    for (const char* needed :
         {CUPSD, LPADMIN, LPSTAT, PDFINFO, CUPS_PDF_BACKEND, CUPS_PDF_CONF, CUPS_PDF_PPD})
      if (access(needed, F_OK) != 0)
        GTEST_SKIP() << "cannot start cupsd with a cups-pdf queue: " << needed << " is missing";
    if (geteuid() != 0)
      GTEST_SKIP() << "cannot start cupsd with a cups-pdf queue: the cups-pdf backend needs root";
    if (access("/dev/lp0", W_OK) == 0)
      GTEST_SKIP() << "a real printer port is writable here, LPT1 is not the spooler";

    // The filters run as the user lp and must reach the spool below here.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    for (const char* d :
         {"conf", "spool", "spool/tmp", "cache", "state", "log", "pdf", "pdf-spool", "pdf-tmp"})
      ASSERT_TRUE(make_dirs(dir.host(d)));
    ASSERT_EQ(chmod(dir.host("conf").c_str(), 0755), 0);
    socket_path = dir.host("cups.sock");
    ASSERT_TRUE(write_file(dir.host("conf/cupsd.conf"), "Listen " + socket_path +
                                                            "\n"
                                                            "LogLevel info\n"
                                                            "WebInterface No\n"
                                                            "Browsing No\n"
                                                            "DefaultAuthType None\n"
                                                            "<Location />\n  Order allow,deny\n  Allow all\n"
                                                            "</Location>\n"
                                                            "<Policy default>\n  <Limit All>\n    Order "
                                                            "deny,allow\n  </Limit>\n</Policy>\n"));
    ASSERT_TRUE(write_file(dir.host("conf/cups-files.conf"),
                           "ServerRoot " + dir.host("conf") + "\nRequestRoot " + dir.host("spool") +
                               "\nTempDir " + dir.host("spool/tmp") + "\nCacheDir " + dir.host("cache") +
                               "\nStateDir " + dir.host("state") + "\nAccessLog " +
                               dir.host("log/access_log") + "\nErrorLog " + dir.host("log/error_log") +
                               "\nPageLog " + dir.host("log/page_log") + "\nPrintcap " +
                               dir.host("printcap") + "\nSystemGroup root\n"));
    ASSERT_TRUE(write_file(dir.host("conf/cups-pdf.conf"),
                           "Out " + dir.host("pdf") + "\nAnonDirName " + dir.host("pdf") + "\nSpool " +
                               dir.host("pdf-spool") + "\nLog " + dir.host("log") + "\nGSTmp " +
                               dir.host("pdf-tmp") + "\nGrp root\n"));
    start_cupsd();
    if (IsSkipped() || HasFatalFailure()) return;

    RunResult added =
        run_program(LPADMIN, {"-p", "brakpdf", "-v", "cups-pdf:/", "-P", CUPS_PDF_PPD, "-E"}, cups_env());
    ASSERT_EQ(added.exit_code, 0) << added.output << added.errors << error_log();
    RunResult made_default = run_program(LPADMIN, {"-d", "brakpdf"}, cups_env());
    ASSERT_EQ(made_default.exit_code, 0) << made_default.output << made_default.errors;

    bbs = dir.host("BBS");
    RunResult made = run_program(MKBBS_BINARY, {bbs, "--users", "60", "--seed", "3"});
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  }

  void TearDown() override {
    if (cupsd <= 0) return;
    kill(cupsd, SIGTERM);
    for (int waited = 0; waited < 30000; waited += 50) {
      if (waitpid(cupsd, nullptr, WNOHANG) == cupsd) return;
      pause_ms(50);
    }
    kill(cupsd, SIGKILL);
    waitpid(cupsd, nullptr, 0);
  }

  // cupsd in the foreground, in its own session and mount namespace, with
  // the test's cups-pdf.conf bound over the system's.  Ready once lpstat
  // finds the scheduler on the socket; a cupsd that ends first, or a
  // namespace that cannot be made, skips the test with the reason.
  void start_cupsd() {
    const std::string log = dir.host("log/cupsd.out");
    const std::string conf = dir.host("conf/cups-pdf.conf");
    const std::string cupsd_conf = dir.host("conf/cupsd.conf");
    const std::string files_conf = dir.host("conf/cups-files.conf");
    cupsd = fork();
    ASSERT_GE(cupsd, 0);
    if (cupsd == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(96);
      setsid();
      if (unshare(CLONE_NEWNS) != 0) {
        dprintf(2, "no mount namespace of its own (unshare: %s)\n", strerror(errno));
        _exit(97);
      }
      if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(conf.c_str(), CUPS_PDF_CONF, nullptr, MS_BIND, nullptr) != 0) {
        dprintf(2, "cannot bind cups-pdf.conf (mount: %s)\n", strerror(errno));
        _exit(97);
      }
      execl(CUPSD, "cupsd", "-f", "-c", cupsd_conf.c_str(), "-s", files_conf.c_str(),
            static_cast<char*>(nullptr));
      dprintf(2, "exec %s: %s\n", CUPSD, strerror(errno));
      _exit(98);
    }
    for (int waited = 0; waited < 60000; waited += 100) {
      int status = 0;
      if (waitpid(cupsd, &status, WNOHANG) == cupsd) {
        cupsd = -1;
        GTEST_SKIP() << "cupsd cannot start here (status " << status << "): " << read_file(log)
                     << error_log();
      }
      if (file_exists(socket_path)) {
        RunResult r = run_program(LPSTAT, {"-r"}, cups_env());
        if (r.exit_code == 0 && r.output.find("scheduler is running") != std::string::npos) return;
      }
      pause_ms(100);
    }
    FAIL() << "cupsd did not answer on " << socket_path << " within 60 s\n" << read_file(log) << error_log();
  }

  std::vector<std::string> cups_env() const { return {"CUPS_SERVER=" + socket_path}; }
  std::string error_log() const { return read_file(dir.host("log/error_log")); }

  // Waits until the queue is empty and count PDFs are there.
  bool wait_for_pdfs(size_t count) {
    for (int waited = 0; waited < 180000; waited += 200) {
      RunResult queue = run_program(LPSTAT, {"-o"}, cups_env());
      if (queue.exit_code == 0 && queue.output.empty() && pdf_files(dir.host("pdf")).size() >= count)
        return true;
      pause_ms(200);
    }
    return false;
  }

  // From the record screen to the report's first question.
  void open_report(E2eTerminal& term) {
    ASSERT_TRUE(term.wait_for_text("Record:     1 of 60")) << term.screen_text();
    term.send_text("*");
    ASSERT_TRUE(term.wait_for_text("[Adduser/rEstore/Find/Global/sOrt/Report/User_status/sWap_records/Zap]:"))
        << term.screen_text();
    term.send_text("R");
    ASSERT_TRUE(term.wait_for_text("Send Report to Where? [Printer/File/Screen]:")) << term.screen_text();
  }

  void answer(E2eTerminal& term, const std::string& question, const std::string& keys) {
    ASSERT_TRUE(term.wait_for_text(question)) << question << "\n" << term.screen_text();
    if (keys == "\r")
      term.send_enter();
    else
      term.send_text(keys);
  }

  TempDir dir;
  std::string socket_path;
  std::string bbs;
  pid_t cupsd = -1;
};

TEST_F(CupsPrintE2e, NormalAndWideReportsComeOutWhole) {
  E2eOptions o;
  o.cwd = bbs;
  o.install_in_cwd = true;
  o.env = {"OPUS=" + dir.dos("BBS\\OPUS.PRM"), "TZ=UTC0", "CUPS_SERVER=" + socket_path, "LPDEST", "PRINTER"};
  E2eTerminal term;
  ASSERT_TRUE(term.start(o)) << term.error;

  // Normal, groups 1 to 4, blank lines, 6 lines an inch: 12 header lines
  // and 5 a record put 9 records on a page, 7 pages for 60.
  open_report(term);
  term.send_text("P");
  answer(term, "Output to with printer port? [LPT1/LPT2/LPT3] [1]:", "\r");
  answer(term, "Lines Per Inch (Verticle) [6/8]: [6]", "\r");
  answer(term, "Place Blank Line Between Each Record? [Y,n]", "\r");
  answer(term, "Report Width? [Normal(80)/Wide(132)] [N]", "\r");
  answer(term, "Include Which Detail Groups? [1,2,3,4] [1]", "234");
  ASSERT_TRUE(term.wait_for_text("[1] 2 3 4")) << term.screen_text();
  term.send_enter();
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  answer(term, "Include Users' Password in Report? [y,N]", "\r");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  ASSERT_TRUE(term.wait_for_text(" Done.")) << term.screen_text();
  EXPECT_FALSE(term.screen_contains("Error:")) << term.screen_text();
  ASSERT_TRUE(wait_for_pdfs(1)) << error_log();

  // Wide, groups 1 to 3, 8 lines an inch: 11 header lines and 4 a record
  // put 17 records on a page, 4 pages.
  open_report(term);
  term.send_text("P");
  answer(term, "Output to with printer port? [LPT1/LPT2/LPT3] [1]:", "\r");
  answer(term, "Lines Per Inch (Verticle) [6/8]: [6]", "8");
  answer(term, "Place Blank Line Between Each Record? [Y,n]", "\r");
  answer(term, "Report Width? [Normal(80)/Wide(132)] [N]", "W");
  answer(term, "Include Which Detail Groups? [1,2,3] [1]", "23");
  ASSERT_TRUE(term.wait_for_text("[1] 2 3")) << term.screen_text();
  term.send_enter();
  answer(term, "Include ONLY a Specific Range of Records? [y,N]", "\r");
  answer(term, "Include Users' Password in Report? [y,N]", "\r");
  answer(term, "Display Users' Last Name [F]irst or [L]ast? [L]", "\r");
  ASSERT_TRUE(term.wait_for_text(" Done.")) << term.screen_text();
  EXPECT_FALSE(term.screen_contains("Error:")) << term.screen_text();
  ASSERT_TRUE(wait_for_pdfs(2)) << error_log();

  ASSERT_TRUE(term.wait_for_text("Record:     1 of 60")) << term.screen_text();
  term.send_escape();
  EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();

  std::vector<std::string> pdfs = pdf_files(dir.host("pdf"));
  ASSERT_EQ(pdfs.size(), 2u);
  const char* pages[] = {"7", "4"};
  for (size_t i = 0; i < 2; i++) {
    RunResult info = run_program(PDFINFO, {pdfs[i]});
    ASSERT_EQ(info.exit_code, 0) << info.errors;
    EXPECT_EQ(pdf_field(info.output, "Pages"), pages[i]) << pdfs[i] << "\n" << info.output;
    // cups-pdf writes the job's title in parentheses.
    EXPECT_EQ(pdf_field(info.output, "Title"), "(Brackenfel User Report for Opus)") << info.output;
  }
  // Kept for a look when asked (BRAK_KEEP_PDF=directory).
  const char* keep = getenv("BRAK_KEEP_PDF");
  if (keep != nullptr && keep[0] == '/') {
    std::error_code ignored;
    for (size_t i = 0; i < 2; i++)
      std::filesystem::copy_file(pdfs[i], std::string(keep) + (i == 0 ? "/normal.pdf" : "/wide.pdf"),
                                 std::filesystem::copy_options::overwrite_existing, ignored);
  }
}

}  // namespace
