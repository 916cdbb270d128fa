<?php
// Router for PHP's built-in server that answers wrongly on purpose. The rules in the file
// ".misbehave.json" of the served folder decide, per request ("GET /files.xml",
// "POST /download.php"; the path as sent, still escaped), how the answer goes wrong; a request
// without a rule is served as usual (files, and PHP scripts such as the bundle script). Every
// request is logged to ".requests.log" in the served folder.
//
// A rule is a JSON object with any of:
//   "status"         HTTP status of the answer (default 200)
//   "body"           the body; "body_file" a file of the served folder to send instead;
//                    without either, the requested file's own bytes (none for a script)
//   "repeat"         send the body this many times (default 1)
//   "length"         Content-Length to announce; -1 for none (the answer is then chunked);
//                    default the length of what "repeat" makes
//   "send"           send only this many bytes, then do "then"
//   "then"           "close" (end the answer; with a longer "length" that cuts it) or "stall"
//                    (send nothing more for "stall_seconds", default 5, then end)
//   "rate"           send at this many bytes per second (default: as fast as possible)

declare(strict_types=1);

$root = $_SERVER['DOCUMENT_ROOT'];
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$key = $_SERVER['REQUEST_METHOD'] . ' ' . $path;
file_put_contents($root . '/.requests.log', $key . "\n", FILE_APPEND | LOCK_EX);

$rulesFile = $root . '/.misbehave.json';
$rules = is_file($rulesFile) ? json_decode((string)file_get_contents($rulesFile), true) : [];
if (!is_array($rules) || !isset($rules[$key])) {
    return false;
}
$rule = $rules[$key];

if (isset($rule['body'])) {
    $body = (string)$rule['body'];
} elseif (isset($rule['body_file'])) {
    $body = (string)file_get_contents($root . '/' . $rule['body_file']);
} else {
    $file = $root . rawurldecode($path);
    $body = is_file($file) && substr($file, -4) !== '.php' ? (string)file_get_contents($file) : '';
}
$repeat = (int)($rule['repeat'] ?? 1);
$total = strlen($body) * $repeat;
$length = (int)($rule['length'] ?? $total);
$send = min((int)($rule['send'] ?? $total), $total);
$rate = (int)($rule['rate'] ?? 0);

set_time_limit(0);
while (ob_get_level() > 0) {
    ob_end_clean();
}
http_response_code((int)($rule['status'] ?? 200));
header('Content-Type: application/octet-stream');
if ($length >= 0) {
    header('Content-Length: ' . $length);
}

// At a rate: a tenth of a second's worth at a time.
$piece = $rate > 0 ? max(1, intdiv($rate, 10)) : 65536;
$sent = 0;
while ($sent < $send && strlen($body) > 0) {
    $at = $sent % strlen($body);
    $n = min($piece, $send - $sent, strlen($body) - $at);
    echo substr($body, $at, $n);
    flush();
    $sent += $n;
    if (connection_aborted()) {
        exit;
    }
    if ($rate > 0) {
        usleep(intdiv(1000000 * $n, $rate));
    }
}
if (($rule['then'] ?? 'close') === 'stall') {
    sleep((int)($rule['stall_seconds'] ?? 5));
}
exit;
