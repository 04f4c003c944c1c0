/*
 * Puts the listener's certificate into, or takes it out of, the NSS certificate databases of the
 * user's browsers by running certutil as a child process. findCertUtil locates the program through
 * findInPath, and browserNssDatabases lists the database folders. CertUtil prefixes each certutil
 * call with its target database before run spawns it and gathers its output. installTrust first
 * makes sure the certificate file exists, then for each database creates it if needed, deletes
 * earlier entries under TRUST_NICKNAME and adds the certificate; removeTrust only deletes.
 */
#include "trust_install.hpp"

#include "platform_info.hpp"
#include "settings.hpp"
#include "tls_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brisel3 {

namespace fs = std::filesystem;

namespace {

    // At most this many entries of our name are removed from one database (certutil -D removes
    // one at a time).
    constexpr int MAX_COPIES = 16;

    // Runs `program` with `args` (no shell), standard input from /dev/null, standard output and
    // error collected into `output`. The exit status, or -1 when it could not run.
    int run(const fs::path& program, const std::vector<std::string>& args, std::string& output)
    {
        int pipeFds[2];
        // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 copies on
        // descriptors 1 and 2 lose that flag and survive the exec.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);

        std::vector<std::string> all { program.string() };
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end so that read sees end of file once the child closes its
        // copies.
        close(pipeFds[1]);
        output.clear();
        // The output is read to the end before waitpid, so a child that writes more than the pipe
        // holds can't block forever.
        if (spawned == 0) {
            char buffer[4096];
            ssize_t n;
            // A read interrupted by a signal returns -1 with EINTR and is retried; any other error
            // ends the loop.
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    output.append(buffer, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
        if (spawned != 0)
            return -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        // A child ended by a signal counts as -1, like one that never ran.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string firstLine(const std::string& text)
    {
        auto end = text.find('\n');
        // With no newline, npos takes the whole text.
        return text.substr(0, end);
    }

    class CertUtil
    {
    public:
        explicit CertUtil(fs::path program)
            : program_(std::move(program))
        { }

        int operator()(const fs::path& db, std::vector<std::string> args, std::string& output) const
        {
            // Each call names its database as sql:<folder>, the SQLite format of cert9.db; args is
            // taken by copy, so this prefix doesn't reach the caller.
            args.insert(args.begin(), { "-d", "sql:" + db.string() });
            return run(program_, args, output);
        }

        // Removes every entry of our name; how many there were.
        int removeAll(const fs::path& db) const
        {
            std::string output;
            int removed = 0;
            // certutil -D exits non-zero once no entry of the name is left, which ends the loop;
            // the limit stops it if deletion keeps reporting success.
            while (removed < MAX_COPIES && (*this)(db, { "-D", "-n", TRUST_NICKNAME }, output) == 0)
                ++removed;
            return removed;
        }

    private:
        fs::path program_;
    };

    std::optional<CertUtil> findCertUtil()
    {
        auto program = findInPath("certutil");
        if (program.empty()) {
            std::fputs("brisel3: certutil is missing; install it (Debian: sudo apt install "
                       "libnss3-tools) and run this again\n",
                stderr);
            return std::nullopt;
        }
        return CertUtil(program);
    }

    bool hasDatabase(const fs::path& db)
    {
        std::error_code ec;
        // Errors while checking count as no database.
        return fs::exists(db / "cert9.db", ec);
    }

} // namespace

std::vector<fs::path> browserNssDatabases(const fs::path& home)
{
    std::error_code ec;
    // ~/.pki/nssdb is listed even when absent, because installTrust creates it.
    std::vector<fs::path> dbs { home / ".pki" / "nssdb" };
    if (fs::is_directory(home / ".local" / "share" / "pki" / "nssdb", ec))
        dbs.push_back(home / ".local" / "share" / "pki" / "nssdb");
    std::vector<fs::path> profiles;
    // A missing Firefox folder sets ec and leaves the loop empty rather than throwing.
    for (const auto& entry : fs::directory_iterator(home / ".mozilla" / "firefox", ec))
        if (entry.is_directory(ec) && hasDatabase(entry.path()))
            profiles.push_back(entry.path());
    // Sorting gives the profiles the same order on every run, since directory order is
    // unspecified.
    std::sort(profiles.begin(), profiles.end());
    dbs.insert(dbs.end(), profiles.begin(), profiles.end());
    if (fs::is_directory(home / "snap" / "chromium" / "current", ec))
        dbs.push_back(home / "snap" / "chromium" / "current" / ".pki" / "nssdb");
    return dbs;
}

fs::path findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t begin = 0;
    // begin may equal the size, so a trailing empty segment is visited and then skipped. For PATH
    // "/usr/bin::/bin", the empty middle segment fails end > begin and is not tried as the current
    // folder.
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        fs::path candidate = fs::path(folders.substr(begin, end - begin)) / name;
        if (end > begin && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

int installTrust()
{
    auto certutil = findCertUtil();
    if (!certutil)
        return 1;
    // The certificate the listener presents: the configured one, or the agent's own, made now
    // when the agent has never run.
    Settings settings = Settings::loadAgentConf();
    // This is called for its side effect: it writes cert.pem into the config folder when the agent
    // has never run, so the file certutil reads below exists.
    if (!loadOrCreateTlsIdentity(settings))
        return 1;
    fs::path certificate
        = settings.valueOr("agent", "tls_cert", (Settings::configDir() / "cert.pem").string());

    int status = 0;
    std::string output;
    for (const auto& db : browserNssDatabases(homeFolder())) {
        if (!hasDatabase(db)) {
            // run clears output, so this text remains only when ensurePrivateDir fails and
            // certutil never runs.
            output = "can't create the folder";
            if (!ensurePrivateDir(db)
                || (*certutil)(db, { "-N", "--empty-password" }, output) != 0) {
                std::fprintf(stderr, "brisel3: can't create the database %s: %s\n", db.c_str(),
                    firstLine(output).c_str());
                status = 1;
                continue;
            }
        }
        // Removing earlier entries first is what makes a second install leave a single copy.
        certutil->removeAll(db);
        if ((*certutil)(
                db, { "-A", "-n", TRUST_NICKNAME, "-t", "P,,", "-i", certificate.string() }, output)
            != 0) {
            std::fprintf(stderr, "brisel3: can't add the certificate to %s: %s\n", db.c_str(),
                firstLine(output).c_str());
            // A failing database sets the exit status, but the loop goes on to the rest.
            status = 1;
            continue;
        }
        std::printf("brisel3: trusted in %s\n", db.c_str());
    }
    return status;
}

int removeTrust()
{
    auto certutil = findCertUtil();
    if (!certutil)
        return 1;
    for (const auto& db : browserNssDatabases(homeFolder())) {
        // Missing databases are skipped here, not created.
        if (!hasDatabase(db))
            continue;
        if (certutil->removeAll(db) > 0)
            std::printf("brisel3: removed from %s\n", db.c_str());
        else
            std::printf("brisel3: not in %s\n", db.c_str());
    }
    // Not finding the certificate anywhere still gives success.
    return 0;
}

} // namespace brisel3
