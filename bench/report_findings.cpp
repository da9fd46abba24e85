// SPDX-License-Identifier: Apache-2.0
// "Where the time goes": what the figures show about the library's work,
// read from the times, the rename log and the instruction hotspots.
#include <algorithm>
#include <sstream>

#include "report.hpp"

namespace bench {

// Each bullet is guarded by the figures it quotes, so a run that lacks some of them gives a
// shorter section instead of wrong numbers. The heading and the closing blank line are written
// either way, and repeated_work() adds its bullet between the settings and the privacy findings.
void Report::findings() {
    line("## Where the time goes");
    line();
    // Taking the last entry as the largest relies on main_sizes being in ascending order. The test
    // for empty comes first because back() on an empty vector is undefined; the lookups are then
    // made for size 0.
    const size_t large = main_sizes.empty() ? 0 : main_sizes.back();
    const Time* add = r.find(r.times, "add_new", large);
    const Time* set = r.find(r.times, "set_settings", large);
    const Time* get = r.find(r.times, "get", large);
    // `get` is left out of the condition on purpose of the sentence: without it only the
    // `SNMPGetUser` clause is dropped, while the add and the settings step must both be present.
    if (add && set) {
        line("- **The settings file is scanned, not loaded.** At " + users_text(large) +
             " users one `SetSNMPConfig` takes " + time_text(set->median) + " and an add " + time_text(add->median) +
             (get ? "; `SNMPGetUser` " + time_text(get->median) : std::string()) + ".");
        line("  iniparser 4.1 finds every key by a linear search, so loading a whole file of n sections costs");
        line("  n² and its write-back as much. The settings operations (src/settings/settings_sections.cpp) find the");
        line("  user's sections with one pass over the lines, by iniparser's rules for a section line, hand");
        line("  only their text to iniparser and splice its result back; every other line stays byte for byte.");
        line("  What is left per call is that pass (a memchr per line: it checks every line as iniparser would");
        line("  read it, so that a file iniparser refuses is still refused), the copy into the new text and the");
        line("  replace. Files too odd for the pass to be certain of (continuations, quoted values, NUL bytes)");
        line("  still go through iniparser whole.");
    }
    repeated_work();
    const Time* privacy = r.find(r.times, "privacy", large);
    const IoPair* pio = r.find(r.io, "privacy", large);
    auto f = r.files.find(large);
    // The time is only a condition here; the figures quoted are the bytes read and the size of the
    // store. The end() test has to come before `f` is dereferenced.
    if (privacy && pio && f != r.files.end()) {
        line("- **The line filter reads the unchanged head of a file twice.** `filter_file()`");
        line("  (src/files/line_filter.cpp) keeps no copy of the lines before the first change and copies them again");
        line("  with `pread` once it knows the file changes: `ModUserSnmpdConf` on the middle user of " +
             users_text(large) + " reads " + bytes_text(pio->op.read) + " of a " + bytes_text(f->second.store) +
             " store. From the page cache this costs little.");
        // `at` is filled in by tokenising_share() with the largest size that has hotspots, which
        // need not be `large`, so the text below quotes `at` for its number of users.
        size_t at = 0;
        double share = tokenising_share("privacy", at);
        if (share > 0) {
            line("- **Tokenising every line is the single steps' processor time.** `agent::tokenize()`");
            line("  (src/agent/agent_tokens.cpp) builds a vector of Token, each with its own std::string, for every");
            line("  line of the file, while for most lines the first word, or the first six tokens of a usmUser");
            line("  line, decide. At " + users_text(at) +
                 " users the tokeniser, the vector's growth and malloc/free make " + printf_string("%.0f%%", share) +
                 " of");
            line("  `ModUserSnmpdConf`'s instructions. It stays linear; what would shrink it: decide on the first");
            line("  word before tokenising the rest, and tokens as string_views into the line, with a std::string");
            line("  only for a token that had quotes or escapes.");
        }
    }
    // The worst ratio of median to floor over the agent steps at the two small sizes. Medians of 3
    // ms and 5 ms over floors of 2 ms and 4 ms give 1.5 and 1.25, so 1.5 is reported. A value
    // still at 0 means neither size was timed, and the bullet is left out.
    double worst_small = 0;
    for (const auto& key : keys_of({Group::agent})) {
        for (size_t n : {size_t{16}, size_t{64}}) {
            if (const Time* t = r.find(r.times, key, n)) {
                worst_small = std::max(worst_small, t->median / t->floor);
            }
        }
    }
    if (worst_small > 0) {
        line("- **Small controllers wait for the disk.** At 16 and 64 users every agent-file step is within " +
             ratio_text(worst_small) + " of");
        line("  its floor, and the processor-time table shows the calls spend most of their time waiting for");
        line("  the fsyncs of the file and of its directory.");
    }
    line();
}

// Files an operation replaces more than once, from the rename log.
void Report::repeated_work() {
    // The printed text says "at 64 users" in words, so a change of this size needs the sentence
    // below changed with it.
    const size_t n = 64;
    std::vector<std::string> items;
    for (const auto& key : keys_of({Group::whole})) {
        const std::string* order = r.find(r.replaced, key, n);
        if (!order) {
            continue;
        }
        std::string repeats;
        // Names replaced once are passed over. A count of 3 for `snmp_users.conf` becomes
        // "`snmp_users.conf` 3 times", and an operation without repeats adds no item.
        for (const auto& [name, c] : count_items(*order)) {
            if (c > 1) {
                repeats += (repeats.empty() ? "" : ", ") + ("`" + name + "` ") + std::to_string(c) + " times";
            }
        }
        if (!repeats.empty()) {
            items.push_back(label(key) + ": " + repeats);
        }
    }
    // This return also skips the two paragraphs further down, which are written as continuation
    // lines of the bullet and would have nothing to belong to.
    if (items.empty()) {
        return;
    }
    line("- **Files replaced more than once in one call** (each time read, filtered and durably replaced");
    // The items are joined with semicolons because a single item may already hold commas between
    // its file names.
    line("  whole; from the rename log at 64 users): " + [&] {
        std::string joined;
        for (const auto& item : items) {
            joined += (joined.empty() ? "" : "; ") + item;
        }
        return joined;
    }() + ".");
    const std::string* readd = r.find(r.replaced, "readd", n);
    const std::string* change = r.find(r.replaced, "change", n);
    // Indexing the temporary counts gives 0 for a file that was not replaced, so no separate
    // lookup is needed. Either operation reaching three replaces is enough.
    bool users_thrice = (readd && count_items(*readd)["snmp_users.conf"] >= 3) ||
                        (change && count_items(*change)["snmp_users.conf"] >= 3);
    // A snapshot taken after a live file has changed holds that file half-changed.
    std::vector<std::string> late;
    for (const auto& key : keys_of({Group::whole})) {
        const std::string* order = r.find(r.replaced, key, n);
        if (!order) {
            continue;
        }
        // Order decides here: `live_changed` is set by the first live file and stays set for the
        // rest of the list. "snmpd.bkup,snmp_users.conf,snmpd_pwd.bkup" is reported for its last
        // item, while the same names with both backups first are not. The flags start afresh for
        // each operation.
        bool live_changed = false, late_backup = false;
        std::stringstream in(*order);
        std::string item;
        while (std::getline(in, item, ',')) {
            std::string name = base_name(item);
            if (name == "snmp_users.conf" || name == "snmpd.conf") {
                live_changed = true;
            } else if (live_changed && (name == "snmpd.bkup" || name == "snmpd_pwd.bkup")) {
                late_backup = true;
            }
        }
        if (late_backup) {
            late.push_back(label(key));
        }
    }
    if (!late.empty()) {
        std::string ops;
        for (const auto& l : late) {
            ops += (ops.empty() ? "" : " and ") + ("*" + l + "*");
        }
        line("  In " + ops + " the backups are written again after the users file or the store has already");
        line("  changed: the snapshot left behind holds those files half-changed (the user's old access block");
        line("  or store lines already gone), not as they were before the call. That is a fault beyond its cost.");
    }
    if (users_thrice) {
        line("  In `add_user()` (src/users/user_add.cpp) the users file goes through separate passes: the old access");
        line("  block out (`remove_access_block`), then the old directives out (with a password) or the");
        line("  directive's privacy switched (without), then `append_block()` copies the whole file again to add");
        line("  the new block. One filter pass that drops or rewrites the user's old lines and writes the new");
        line("  block at the end before its commit would make that one durable replace, with the same");
        line("  all-or-nothing result.");
    }
}

// The share of an operation's instructions in the tokeniser and the
// allocations around it, at the largest size counted.
double Report::tokenising_share(const std::string& key, size_t& at) const {
    // `at` is assigned before the early return, so the caller gets 0 in it when the operation has
    // no hotspots. Any other value comes from a key of r.hotspots, which is why at() below finds
    // its entry.
    at = largest_hotspot_size(key);
    if (at == 0) {
        return 0;
    }
    double share = 0;
    for (const auto& [name, s] : r.hotspots.at({key, at})) {
        // Names are matched by substring, so variants such as `_int_malloc` count too. One
        // function is added once even if it matches several of the patterns. The shares are
        // already percentages: 30, 12 and 8 add up to 50, printed as 50%.
        if (name.find("tokenize") != std::string::npos || name.find("realloc_insert") != std::string::npos ||
            name.find("malloc") != std::string::npos || name.find("free") != std::string::npos) {
            share += s;
        }
    }
    return share;
}

}  // namespace bench
