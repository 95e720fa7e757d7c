#!/usr/bin/env python3
"""Checks the code blocks of README.md and docs/*.md as their marks say.

Every block (fenced, or indented by four spaces) carries a mark, an HTML
comment on the line right before it; docs/building.md describes the marks.
Whole programs are compiled against the build tree's library and run on the
request their page gives, and their output is compared with the output the
page shows; fragments are compiled inside a wrapper; command lines are run
from a scratch folder that looks like the top of the source tree after the
default build; commands that another test runs are checked to be that
test's. Any block without a mark, any program that does not compile or
answers otherwise, any command that fails, fails the check.

    check_docs.py --source DIR --build DIR --cxx CXX [options] [PAGE...]
"""
import argparse
import fnmatch
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- (?P<kind>[a-z-]+)(?::\s*(?P<arg>[^>]*?))?\s*-->\s*$")
KINDS = {"example", "request", "output", "fragment", "command", "other-system", "text"}


class Block:
    def __init__(self, page, line, kind, arg, lang, text):
        self.page, self.line, self.kind, self.arg = page, line, kind, arg
        self.lang, self.text = lang, text

    def where(self):
        return f"{self.page}:{self.line}"


def read_blocks(page, rel):
    """The page's blocks, each with the mark before it; unmarked ones get kind None."""
    lines = open(page, encoding="utf-8").read().split("\n")
    blocks = []
    i = 0
    in_list = False
    while i < len(lines):
        line = lines[i]
        prev = lines[i - 1] if i > 0 else ""
        mark = MARK.match(prev)
        kind = arg = None
        if mark:
            kind, arg = mark.group("kind"), (mark.group("arg") or "").strip()
        if line.startswith("```"):
            lang = line[3:].strip()
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            if j == len(lines):
                raise SystemExit(f"{rel}:{i + 1}: a fenced block that never ends")
            blocks.append(Block(rel, i + 1, kind, arg, lang, "\n".join(lines[i + 1 : j])))
            i = j + 1
            in_list = False
            continue
        # An indented block: four spaces after a blank line or a mark, not the
        # continuation of a list item.
        if line.startswith("    ") and line.strip() and (prev.strip() == "" or mark) and not in_list:
            j = i
            body = []
            while j < len(lines) and (lines[j].startswith("    ") or lines[j].strip() == ""):
                body.append(lines[j][4:])
                j += 1
            while body and body[-1].strip() == "":
                body.pop()
            blocks.append(Block(rel, i + 1, kind, arg, "", "\n".join(body)))
            i = j
            continue
        if re.match(r"^\s*([-*]|\d+\.)\s", line):
            in_list = True
        elif line.strip() and not line.startswith(" "):
            in_list = False
        i += 1
    return blocks


def parse_request(block):
    """The environment and the body of a request block."""
    crlf = block.arg.split()[1:] == ["crlf"]
    env = {}
    body = None
    lines = block.text.split("\n")
    for k, line in enumerate(lines):
        if line == "--- body":
            body = lines[k + 1 :]
            break
        name, eq, value = line.partition("=")
        if not eq or not name:
            raise SystemExit(f"{block.where()}: not a VARIABLE=value line: {line!r}")
        env[name] = value
    data = None
    if body is not None:
        data = ("\r\n" if crlf else "\n").join(body).encode("cp932")
        env.setdefault("CONTENT_LENGTH", str(len(data)))
    return env, data


def shown(raw):
    """A program's answer as a page shows it: Shift_JIS read as text, CR LF as LF."""
    return raw.decode("cp932", errors="backslashreplace").replace("\r\n", "\n")


class Checker:
    def __init__(self, args):
        self.a = args
        self.failures = []
        self.checked = {}
        self.work = tempfile.mkdtemp(prefix="docs-", dir=args.work)
        self.headers = sorted(
            os.path.basename(h)
            for h in glob.glob(os.path.join(args.source, "include", "*.h"))
            if args.fcgi_lib or not h.endswith("formgate_fcgi.h")
        )
        self.cxx_flags = shlex.split(args.cxx_flags or "")
        self.tests = self.registered_tests()

    def fail(self, block, message):
        self.failures.append(f"{block.where()}: {message}")

    def count(self, kind):
        self.checked[kind] = self.checked.get(kind, 0) + 1

    def run(self, cmd, **kw):
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)

    def registered_tests(self):
        """The test names that the tests' CMakeLists.txt files register (their literal part)."""
        names = set()
        for f in glob.glob(os.path.join(self.a.source, "tests", "**", "CMakeLists.txt"), recursive=True):
            for m in re.finditer(r"add_test\(NAME\s+([A-Za-z0-9_.]+)", open(f).read()):
                names.add(m.group(1))
            for m in re.finditer(r"formgate_add_test\(([A-Za-z0-9_]+)", open(f).read()):
                names.add(m.group(1))
        return names

    # Programs ---------------------------------------------------------------

    def libraries(self, package):
        """The shared library, the archive and the adapter: the build tree's, or the package's."""
        if not package:
            return self.a.shared_lib, self.a.static_lib, self.a.fcgi_lib, os.path.join(self.a.source, "include")
        found = {}
        for name in ("libformgate.so", "libformgate.a", "libformgate_fcgi.so"):
            hits = glob.glob(os.path.join(self.a.prefix, "lib*", name)) + glob.glob(
                os.path.join(self.a.prefix, "lib*", "*", name))
            found[name] = hits[0] if hits else ""
        return (found["libformgate.so"], found["libformgate.a"], found["libformgate_fcgi.so"] if self.a.fcgi_lib else "",
                os.path.join(self.a.prefix, "include"))

    def link_args(self, source_text, package=False):
        """How a program of the text is linked: the library it needs."""
        shared, static, fcgi, _ = self.libraries(package)
        if "formgate_fcgi.h" in source_text:
            if not fcgi:
                return None
            libs = [fcgi, shared]
        elif "formgate_text.h" in source_text:
            # The text classes are in the archive only, which a program
            # declares with FORMGATE_STATIC (as the formgate_static target does).
            libs = ["-DFORMGATE_STATIC", static]
        else:
            libs = [shared]
        rpath = [f"-Wl,-rpath,{os.path.dirname(os.path.abspath(l))}" for l in libs if ".so" in os.path.basename(l)]
        return libs + rpath

    def compile(self, block, source, out, link=True, package=False):
        """Builds a C++ block with the build's C++ compiler, a C block (```c) with the C compiler."""
        c = block.lang == "c"
        path = out + (".c" if c else ".cpp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        if c:
            cmd = [self.a.cc, "-std=c99", "-pedantic-errors", "-O1"]
        else:
            cmd = [self.a.cxx, "-std=c++17", "-O1", *self.cxx_flags]
        cmd += ["-I", self.libraries(package)[3], path]
        if link:
            extra = self.link_args(source, package)
            if extra is None:
                return "skipped"
            cmd += ["-o", out, *extra]
        else:
            cmd += ["-c", "-o", out + ".o"]
        r = self.run(cmd)
        if r.returncode != 0:
            self.fail(block, "does not compile:\n" + r.stdout.decode(errors="replace"))
            return False
        return True

    def check_example(self, block, requests, outputs):
        name = block.arg
        if "main(" not in block.text:
            self.fail(block, f"example {name} has no main()")
            return
        if name not in requests or name not in outputs:
            self.fail(block, f"example {name} needs a request: {name} and an output: {name} block")
            return
        # Against the build tree, and against the installed package where
        # package.install put one.
        for package in ([False, True] if self.a.prefix else [False]):
            if not self.build_and_run(block, name, requests[name], outputs[name], package):
                return
        self.count("example")

    def build_and_run(self, block, name, request, output, package):
        where = "the installed package" if package else "the build tree"
        exe = os.path.join(self.work, "example-" + name + ("-package" if package else ""))
        built = self.compile(block, block.text + "\n", exe, package=package)
        if built == "skipped":
            print(f"{block.where()}: example {name} skipped: the FastCGI adapter is not built")
            return False
        if not built:
            return False
        env, body = parse_request(request)
        # A folder of its own for each run, for the files a program writes.
        cwd = tempfile.mkdtemp(prefix="run-", dir=self.work)
        r = subprocess.run([exe], env=env, input=body or b"", stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
        got = shown(r.stdout)
        want = output.text + "\n"
        if r.returncode != 0:
            self.fail(block, f"example {name}, built against {where}, exited {r.returncode}:\n{r.stderr.decode(errors='replace')}")
            return False
        if got != want:
            self.fail(block, f"example {name}, built against {where}, answers\n{got}\ninstead of\n{want}")
            return False
        return True

    def check_fragment(self, block, n):
        if block.lang == "c":
            # C sees the C interface only.
            includes = "#include <formgate_c.h>\n#include <stdio.h>\n#include <string.h>\n"
        else:
            includes = "".join(f"#include <{h}>\n" for h in self.headers)
            includes += "#include <cstdio>\n#include <cstring>\n#include <string>\n#include <vector>\n"
        if block.arg == "cmake":
            return self.check_cmake(block, n)
        if block.arg == "top":
            source = includes + block.text + "\n"
        elif block.arg == "":
            source = includes + f"\nvoid documented_fragment_{n}()\n{{\n{block.text}\n}}\n"
        else:
            self.fail(block, f"unknown fragment kind {block.arg!r}")
            return
        if self.compile(block, source, os.path.join(self.work, f"fragment-{n}"), link=False):
            self.count("fragment")

    def check_cmake(self, block, n):
        """Lines of a CMakeLists.txt, in a project that builds my_cgi against the installed package."""
        if not self.a.prefix or not self.a.first_program:
            print(f"{block.where()}: cmake fragment skipped: no installed package")
            return
        proj = os.path.join(self.work, f"cmake-{n}")
        os.makedirs(proj)
        shutil.copy(self.a.first_program, os.path.join(proj, "my_cgi.cpp"))
        lines = ["cmake_minimum_required(VERSION 3.25)", "project(documented LANGUAGES CXX)"]
        if "find_package(formgate" not in block.text:
            # Stands for this source tree or add_subdirectory(formgate): the same targets.
            lines.append("find_package(formgate REQUIRED)")
        if "add_executable(my_cgi" not in block.text:
            lines.append("add_executable(my_cgi my_cgi.cpp)")
        lines.append(block.text)
        with open(os.path.join(proj, "CMakeLists.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        for cmd in (
            [self.a.cmake, "-S", proj, "-B", proj + "/build", "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.a.prefix}",
             f"-DCMAKE_CXX_COMPILER={self.a.cxx}", f"-DCMAKE_CXX_FLAGS={self.a.cxx_flags or ''}"],
            [self.a.cmake, "--build", proj + "/build"],
        ):
            r = self.run(cmd)
            if r.returncode != 0:
                self.fail(block, "the CMake lines do not build:\n" + r.stdout.decode(errors="replace"))
                return
        self.count("fragment: cmake")

    # Commands ---------------------------------------------------------------

    def scratch_tree(self, program):
        """A folder that looks like the top of the source tree after the default build,
        one a page, so that a page's commands build on each other as a reader's do."""
        top = self.top
        if program:
            names = ("my_cgi.c",) if program.endswith(".c") else ("my_cgi.cpp", "my_fcgi.cpp")
            for name in names:
                shutil.copy(program, os.path.join(top, name))
        if os.path.exists(os.path.join(top, "build")):
            return top
        for name in os.listdir(self.a.source):
            if name not in ("build", ".git", "my_cgi.c", "my_cgi.cpp", "my_fcgi.cpp"):
                os.symlink(os.path.join(self.a.source, name), os.path.join(top, name))
        os.makedirs(os.path.join(top, "build"))
        os.symlink(os.path.abspath(self.a.build), os.path.join(top, "build", "default"))
        return top

    def check_command(self, block, program):
        if block.arg == "":
            if "formgate_fcgi" in block.text and not self.a.fcgi_lib:
                print(f"{block.where()}: command skipped: the FastCGI adapter is not built")
                return
            missing = self.missing_tool(block.text)
            if missing:
                # CI installs every tool (.ci/run): there a missing one is a failure.
                if os.environ.get("CI") == "true":
                    self.fail(block, f"{missing} is not installed")
                else:
                    print(f"{block.where()}: command skipped: {missing} is not installed")
                return
            top = self.scratch_tree(program)
            env = dict(os.environ)
            if self.a.prefix:
                pc = glob.glob(os.path.join(self.a.prefix, "*", "pkgconfig")) + glob.glob(
                    os.path.join(self.a.prefix, "lib", "*", "pkgconfig"))
                env["PKG_CONFIG_PATH"] = ":".join(pc)
            elif "pkg-config" in block.text:
                print(f"{block.where()}: command skipped: no installed package")
                return
            # The page's g++ is the build's compiler, with the build's flags.
            prelude = f"g++() {{ command {shlex.quote(self.a.cxx)} {' '.join(map(shlex.quote, self.cxx_flags))} \"$@\"; }}\n"
            r = self.run(["bash", "-euo", "pipefail", "-c", prelude + block.text], cwd=top, env=env)
            if r.returncode != 0:
                self.fail(block, f"the command fails ({r.returncode}):\n{block.text}\n" + r.stdout.decode(errors="replace"))
            else:
                self.count("command")
        elif block.arg == "ci":
            run = open(os.path.join(self.a.source, ".ci", "run")).read()
            ci = re.sub(r"\s+", " ", run)
            patterns = [w.rstrip(";") for w in run.split() if "*" in w and "/" in w]
            for line in block.text.replace("\\\n", " ").split("\n"):
                line = re.sub(r"\s+", " ", line.strip())
                if not line or line in ci:
                    continue
                program = line.split()[0].removeprefix("./")
                if not any(fnmatch.fnmatchcase(program, p) for p in patterns):
                    self.fail(block, f".ci/run does not run {line!r}")
                    return
            self.count("command: ci")
        elif block.arg == "bench":
            self.check_bench(block)
        else:
            name = block.arg
            if not any(t == name or t.startswith(name + ".") or name.startswith(t) for t in self.tests):
                self.fail(block, f"no test named {name} runs this command")
            else:
                self.count("command: test")

    @staticmethod
    def missing_tool(text):
        """The first tool a command needs that this machine lacks, or None."""
        heredoc = None
        for line in text.replace("\\\n", " ").split("\n"):
            if heredoc is not None:
                if line.strip() == heredoc:
                    heredoc = None
                continue
            m = re.search(r"<<-?\s*['\"]?([A-Za-z_]+)['\"]?", line)
            if m:
                heredoc = m.group(1)
            for part in re.split(r"\||&&|\$\(|\(", line):
                words = [w for w in part.split() if not re.match(r"^[A-Z_]+=", w)]
                if not words:
                    continue
                tool = words[0]
                if tool == "bench/plot.py":
                    r = subprocess.run(["/usr/bin/python3", "-c", "import matplotlib"], capture_output=True)
                    if r.returncode != 0:
                        return "python3-matplotlib"
                elif "/" not in tool and tool not in ("g++", "cd", "printf", "[", "test") and not shutil.which(tool):
                    return tool
        return None

    def check_bench(self, block):
        """A benchmark's command: the program exists and takes the arguments; it is not timed here."""
        for line in block.text.replace("\\\n", " ").split("\n"):
            words = shlex.split(line)
            if words and words[0] == "taskset":
                # taskset [-c] MASK-OR-LIST COMMAND...
                words = words[1:]
                while words and words[0].startswith("-"):
                    words = words[1:]
                words = words[1:]
            if not words:
                continue
            path = os.path.join(self.a.source, words[0])
            if words[0].startswith("./build/default/") or words[0].startswith("build/default/"):
                path = os.path.join(self.a.build, words[0].split("build/default/", 1)[1])
                if not os.path.exists(path):
                    print(f"{block.where()}: {words[0]} is not built here (Google Benchmark missing?)")
                    continue
                # In a folder of its own, with room for the output files a line names
                # (docs/plots/...), so that nothing of the tree is written.
                cwd = tempfile.mkdtemp(prefix="bench-", dir=self.work)
                for word in words:
                    if word.startswith("--benchmark_out="):
                        os.makedirs(os.path.join(cwd, os.path.dirname(word.split("=", 1)[1])), exist_ok=True)
                r = self.run([path, *words[1:], "--benchmark_list_tests=true"], cwd=cwd)
                if r.returncode != 0 or not r.stdout.strip():
                    self.fail(block, f"{line!r} does not run:\n" + r.stdout.decode(errors="replace"))
                    return
            elif not os.access(path, os.X_OK):
                self.fail(block, f"{words[0]} is not an executable script of this tree")
                return
        self.count("command: bench")

    # Pages ------------------------------------------------------------------

    def check_page(self, path):
        rel = os.path.relpath(path, self.a.source)
        blocks = read_blocks(path, rel)
        requests = {b.arg.split()[0]: b for b in blocks if b.kind == "request"}
        outputs = {b.arg: b for b in blocks if b.kind == "output"}
        examples = {b.arg for b in blocks if b.kind == "example"}
        program = None
        self.top = tempfile.mkdtemp(prefix="top-", dir=self.work)
        for n, b in enumerate(blocks):
            if b.kind is None:
                self.fail(b, "a block without a mark (see docs/building.md)")
            elif b.kind not in KINDS:
                self.fail(b, f"unknown mark {b.kind!r}")
            elif b.kind == "example":
                self.check_example(b, requests, outputs)
                program = os.path.join(self.work, "example-" + b.arg + (".c" if b.lang == "c" else ".cpp"))
            elif b.kind in ("request", "output"):
                if b.arg.split()[0] not in examples:
                    self.fail(b, f"{b.kind} {b.arg} belongs to no example of this page")
            elif b.kind == "fragment":
                self.check_fragment(b, f"{os.path.basename(rel)[:-3]}_{n}")
            elif b.kind == "command":
                self.check_command(b, program if program and os.path.exists(program) else self.a.first_program)
            else:
                self.count(b.kind)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--cxx", required=True)
    p.add_argument("--cxx-flags", default="")
    p.add_argument("--cc", default="cc", help="the C compiler, for ```c blocks")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--shared-lib", required=True)
    p.add_argument("--static-lib", required=True)
    p.add_argument("--fcgi-lib", default="")
    p.add_argument("--prefix", default="", help="the installed package, where one is")
    p.add_argument("pages", nargs="*")
    a = p.parse_args()
    a.source, a.build, a.work = map(os.path.abspath, (a.source, a.build, a.work))
    a.prefix = os.path.abspath(a.prefix) if a.prefix else ""
    os.makedirs(a.work, exist_ok=True)
    pages = a.pages or [os.path.join(a.source, "README.md")] + sorted(glob.glob(os.path.join(a.source, "docs", "*.md")))
    if a.prefix and not os.path.isdir(a.prefix):
        a.prefix = ""
    c = Checker(a)
    # The first program of the README stands for my_cgi.cpp where a page has none.
    readme = os.path.join(a.source, "README.md")
    first = [b for b in read_blocks(readme, "README.md") if b.kind == "example"]
    a.first_program = ""
    if first:
        a.first_program = os.path.join(c.work, "readme-first.cpp")
        with open(a.first_program, "w", encoding="utf-8") as f:
            f.write(first[0].text + "\n")
    for page in pages:
        c.check_page(page)
    summary = ", ".join(f"{n} {k}" for k, n in sorted(c.checked.items()))
    print(f"checked: {summary}")
    if c.failures:
        print("\n\n".join(c.failures), file=sys.stderr)
        print(f"{len(c.failures)} block(s) fail", file=sys.stderr)
        return 1
    shutil.rmtree(c.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
