// padstream reading the simulated mat: images printed value for value, and a damaged stream in
// which nothing false is printed and every untouched image is.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "padstream_run.h"

using testsupport::bin;
using testsupport::Process;

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

struct AccountLine {
    long index;
    bool ok;
    bool sync_ok;
};

std::vector<AccountLine> account_of(const std::string &text) {
    std::vector<AccountLine> v;
    for (const std::string &l : lines_of(text)) {
        std::istringstream in(l);
        AccountLine a{};
        std::string state, kind, hash, sync;
        in >> a.index >> state >> kind >> hash >> sync;
        a.ok = state == "ok";
        a.sync_ok = sync == "sync-ok";
        v.push_back(a);
    }
    return v;
}

// B layout back into one A-layout line per image; status lines dropped.
std::vector<std::string> images_printed(const std::string &out, bool layout_b) {
    std::vector<std::string> images;
    std::string cur;
    for (const std::string &l : lines_of(out)) {
        if (!l.empty() && l[0] == '#') continue;
        if (!layout_b) {
            images.push_back(l);
        } else if (l.empty()) {
            images.push_back(cur);
            cur.clear();
        } else {
            cur += (cur.empty() ? "" : ",") + l;
        }
    }
    return images;
}

class MatsimRun {
  public:
    testsupport::TempDir dir;
    std::unique_ptr<Process> mat;
    padtest::PadstreamRun reader;

    void start(std::vector<std::string> mat_args, std::vector<std::string> reader_args = {}) {
        mat_args.insert(mat_args.begin(), bin("matsim"));
        for (const char *f : {"--images", "--account"})
            mat_args.push_back(f), mat_args.push_back(dir.file(f + 2));
        mat = std::make_unique<Process>(mat_args);
        ASSERT_TRUE(mat->wait_out_contains("\n", 20)) << mat->err();
        std::string name = mat->out().substr(0, mat->out().find('\n'));
        reader.dev_name = name;
        reader.start(reader_args);
    }

    // Everything matsim sent has been read once the reply to "version" has been printed.
    bool drain() {
        // Keep reading padstream's output meanwhile: a reader blocked on its stdout stops
        // reading the line, and matsim's writes block in turn.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (mat->out().find("done\n") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            reader.out.read_some(reader.output, 0.1);
            mat->pump(0);
        }
        if (mat->out().find("done\n") == std::string::npos) return false;
        // A record is printed at the 0xFF that ends its check field, that is when the next one
        // begins: the second reply makes the first one (and whatever came before) complete.
        for (int attempt = 0; attempt < 4; attempt++) {
            if (!reader.proc->write_stdin("version\n")) return false;
            if (reader.read_until("# matsim", 5)) return true;
        }
        return false;
    }

    std::vector<std::string> images_sent() {
        return lines_of(testsupport::read_file(dir.file("images")));
    }
    std::vector<AccountLine> account() {
        return account_of(testsupport::read_file(dir.file("account")));
    }
};

}  // namespace

TEST(PadstreamMatsim, ImagesValueForValue) {
    for (const char *kind : {"A", "B"}) {
        SCOPED_TRACE(kind);
        MatsimRun m;
        m.start({"--kind", kind, "--fast", "--count", "300", "--status-every", "50"});
        ASSERT_TRUE(m.drain()) << m.reader.output.size();
        std::vector<std::string> sent = m.images_sent();
        ASSERT_EQ(sent.size(), 300u);
        const std::vector<std::string> printed = images_printed(m.reader.output, kind[0] == 'B');
        ASSERT_EQ(printed.size(), sent.size());
        for (size_t i = 0; i < sent.size(); i++)
            ASSERT_EQ(printed[i], sent[i]) << "image " << i;
        // Six status records, and the reply to "version".
        size_t status = 0;
        for (const std::string &l : lines_of(m.reader.output))
            status += l.rfind("# ", 0) == 0;
        EXPECT_EQ(status, 7u);
    }
}

// Damage at a low rate: every printed image is one matsim sent (in order), and every image the
// damage did not touch is printed, except where the record in front of it was damaged: damage
// there can leave the parser in a state (e.g. a status text or a check field whose end was lost)
// that swallows the sync run and description of the next record.
TEST(PadstreamMatsim, DamagedStreamPrintsNothingFalseAndLosesOnlyNeighbours) {
    struct Case {
        const char *seed;
        const char *corrupt;
        const char *drop;
    };
    for (Case c : {Case{"7", "0.00005", "0"}, Case{"11", "0", "0.00005"},
                   Case{"23", "0.00005", "0.00005"}}) {
        SCOPED_TRACE(c.seed);
        MatsimRun m;
        m.start({"--fast", "--count", "2000", "--seed", c.seed, "--corrupt", c.corrupt, "--drop",
                 c.drop});
        ASSERT_TRUE(m.drain()) << m.reader.proc->err() << m.mat->err() << m.mat->out();
        const std::vector<std::string> sent = m.images_sent();
        const std::vector<AccountLine> account = m.account();
        ASSERT_EQ(sent.size(), 2000u);
        ASSERT_EQ(account.size(), 2000u);
        const std::vector<std::string> printed = images_printed(m.reader.output, false);

        // Match printed images to sent ones in order.
        std::vector<bool> was_printed(sent.size(), false);
        size_t k = 0;
        for (const std::string &p : printed) {
            while (k < sent.size() && sent[k] != p)
                k++;
            ASSERT_LT(k, sent.size()) << "printed an image that was never sent";
            was_printed[k++] = true;
        }
        size_t damaged = 0, lost_ok = 0;
        for (size_t i = 0; i < account.size(); i++) {
            if (!account[i].ok) {
                damaged++;
                continue;
            }
            if (was_printed[i]) continue;
            lost_ok++;
            const bool neighbour_damaged = i > 0 && !account[i - 1].ok;
            EXPECT_TRUE(neighbour_damaged) << "untouched image " << account[i].index << " lost";
        }
        EXPECT_GT(damaged, 0u);  // the damage did happen
        std::printf("seed %s: %zu damaged, %zu printed, %zu untouched lost next to damage\n",
                    c.seed, damaged, printed.size(), lost_ok);
    }
}
