<?php
// Bundle script of the Varnholt update server.
//
// The launcher POSTs the form field "files": the bzip2 compression of a list of names separated
// by "*" (list paths with backslashes, each followed by ".bz2"). The answer is the bzip2 copies
// of those files as they lie beside this script, concatenated in the order asked for, streamed
// from disk. The first name that is unsafe or has no copy ends the answer with the text
// "Missing " followed by that name as asked; the launcher recognises it because no bzip2
// stream starts there.

declare(strict_types=1);

// The most that a decompressed list may hold. A bundle holds at most 18 MiB of copies and
// every copy has at least 14 bytes, so real lists stay far below this.
const MAX_LIST_BYTES = 64 * 1024 * 1024;
const READ_BLOCK = 65536;

// Decompresses `$data` with at most MAX_LIST_BYTES of output; null when it is not bzip2 data
// or holds more. (A cut stream gives what it holds; the launcher then sees a short answer.)
function decompress_list(string $data): ?string
{
    if (extension_loaded('bz2')) {
        $in = fopen('php://temp', 'r+b');
        fwrite($in, $data);
        rewind($in);
        if (@stream_filter_append($in, 'bzip2.decompress', STREAM_FILTER_READ) === false) {
            return null;
        }
        $out = '';
        while (!feof($in)) {
            $block = @fread($in, READ_BLOCK);
            if ($block === false) {
                return null;
            }
            $out .= $block;
            if (strlen($out) > MAX_LIST_BYTES) {
                return null;
            }
        }
        fclose($in);
        return $out;
    }

    // Without PHP's bz2 extension: the bzip2 program, run directly (no shell), with the data
    // on its standard input from a temporary file so that no pipe can fill up both ways.
    $in = tmpfile();
    if ($in === false) {
        return null;
    }
    fwrite($in, $data);
    rewind($in);
    $pipes = [];
    $process = proc_open(['bzip2', '-dc'], [0 => $in, 1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    if (!is_resource($process)) {
        return null;
    }
    $out = '';
    $tooLong = false;
    while (!feof($pipes[1])) {
        $block = fread($pipes[1], READ_BLOCK);
        if ($block === false) {
            break;
        }
        $out .= $block;
        if (strlen($out) > MAX_LIST_BYTES) {
            $tooLong = true;
            proc_terminate($process);
            break;
        }
    }
    fclose($pipes[1]);
    $status = proc_close($process);
    fclose($in);
    return ($tooLong || $status !== 0) ? null : $out;
}

// A name may only reach a copy below this folder: not empty, no NUL, not absolute, no drive
// letter, no ".." component (backslashes count as separators), and ending with ".bz2".
function is_safe_name(string $name): bool
{
    if ($name === '' || strpos($name, "\0") !== false) {
        return false;
    }
    if ($name[0] === '/' || $name[0] === '\\' || (strlen($name) >= 2 && $name[1] === ':')) {
        return false;
    }
    foreach (preg_split('#[/\\\\]#', $name) as $part) {
        if ($part === '..') {
            return false;
        }
    }
    return substr($name, -4) === '.bz2';
}

// The copy of `$name` as a real path inside `$root`, or null.
function copy_path(string $root, string $name): ?string
{
    if (!is_safe_name($name)) {
        return null;
    }
    $path = realpath($root . '/' . str_replace('\\', '/', $name));
    if ($path === false || strncmp($path, $root . '/', strlen($root) + 1) !== 0 || !is_file($path)) {
        return null;
    }
    return $path;
}

set_time_limit(0);
while (ob_get_level() > 0) {
    ob_end_clean();
}

$root = realpath(__DIR__);
$packed = $_POST['files'] ?? null;
$list = is_string($packed) ? decompress_list($packed) : null;
if ($root === false || $list === null) {
    http_response_code(400);
    header('Content-Type: text/plain');
    echo 'Bad file list';
    exit;
}

header('Content-Type: application/octet-stream');
header('Cache-Control: no-store');
foreach (explode('*', $list) as $name) {
    $path = copy_path($root, $name);
    $copy = $path === null ? false : @fopen($path, 'rb');
    if ($copy === false) {
        echo 'Missing ' . $name;
        exit;
    }
    while (!feof($copy)) {
        $block = fread($copy, READ_BLOCK);
        if ($block === false) {
            exit;  // a cut answer: the launcher sees the stream end too early
        }
        echo $block;
        flush();
    }
    fclose($copy);
}
