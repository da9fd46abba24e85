// Bringing the blocks of older builds in the users file up to this build's
// view lines, for the operations that rewrite the file.
#include <sys/stat.h>

#include "agent_lines.hpp"
#include "file_replace.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "user_ops.hpp"

namespace snmpusers {

bool read_whole(int fd, SecretString& text) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        text.str().reserve(static_cast<size_t>(st.st_size) + 1);  // passwords: no buffer left behind
    }
    LineReader reader(fd);
    SecretString line;
    LineReader::Result result;
    while ((result = reader.next(line.str())) == LineReader::Result::line) {
        text.str() += line.str();
    }
    return result == LineReader::Result::end;
}

Step bring_views_up_to_date(const FileMessages& messages) {
    UniqueFd source;
    switch (open_regular_file(paths::users_file, false, source)) {
    case OpenResult::opened:
        break;
    case OpenResult::missing:
        return Step::missing;
    case OpenResult::failed:
        messages.open_failed(paths::users_file);
        return Step::failed;
    }
    SecretString old_text;
    if (!read_whole(source.get(), old_text)) {
        messages.read_failed(paths::users_file);
        return Step::failed;
    }
    SecretString new_text;
    new_text.str() = agent::with_current_view_lines(old_text.str());
    if (new_text.str() == old_text.str()) {
        return Step::done;
    }
    if (!replace_file(paths::users_file, new_text.str(), FileMode::keep_target)) {
        messages.write_failed(paths::users_file);
        return Step::failed;
    }
    return Step::done;
}

}  // namespace snmpusers
