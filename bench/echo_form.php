<?php
// The page examples/echo_form answers with, made by PHP for the FastCGI
// benchmark (bench/fcgi_bench.py, served by PHP-FPM): the form fields (at
// most 32, as the library keeps) by position and by name, the uploaded files
// with their first 32 bytes, the cookie "formgate" and the same CGI
// variables, every text escaped byte by byte, in Shift_JIS as the fields
// came.

function esc($text)
{
    return htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE, 'ISO-8859-1');
}

function row(array $cells)
{
    $out = '<tr>';
    foreach ($cells as $cell) {
        $out .= '<td>' . esc((string)$cell) . '</td>';
    }
    return $out . "</tr>\n";
}

$method = $_SERVER['REQUEST_METHOD'] ?? '';
$fields = [];
foreach ([$_GET, $_POST] as $source) {
    foreach ($source as $name => $value) {
        $fields[] = [$name, is_array($value) ? implode(',', $value) : $value];
    }
}
foreach ($_FILES as $name => $file) {
    $fields[] = [$name, is_array($file['name']) ? implode(',', $file['name']) : $file['name']];
}
$fields = array_slice($fields, 0, 32);

$out = "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"Shift_JIS\">\n"
    . "<title>\x8E\xF3\x90\x4D\x82\xB5\x82\xBD\x83\x74\x83\x48\x81\x5B\x83\x80</title>\n"
    . "</head>\n<body>\n"
    . "<h1>\x8E\xF3\x90\x4D\x82\xB5\x82\xBD\x83\x74\x83\x48\x81\x5B\x83\x80</h1>\n";
$out .= '<p>method: ' . esc($method) . ', data received: ' . ($fields ? 'yes' : 'no') . "</p>\n";
$out .= "<h2>\x83\x74\x83\x42\x81\x5B\x83\x8B\x83\x68</h2>\n<table id=\"fields\">\n"
    . "<tr><th>#</th><th>name</th><th>by name</th><th>by position</th><th>field</th></tr>\n";
foreach ($fields as $i => [$name, $value]) {
    $by_name = $_POST[$name] ?? $_GET[$name] ?? ($_FILES[$name]['name'] ?? '');
    $out .= row([$i, $name, is_array($by_name) ? '' : $by_name, $value, "$name=$value"]);
}
$out .= "</table>\n";

if ($_FILES) {
    $out .= "<h2>\x83\x74\x83\x40\x83\x43\x83\x8B</h2>\n<p id=\"upload-status\">status: OK</p>\n"
        . "<table id=\"uploads\">\n<tr><th>#</th><th>name</th><th>file name</th>"
        . "<th>sent file name</th><th>type</th><th>size</th><th>first bytes</th></tr>\n";
    $i = 0;
    foreach ($_FILES as $name => $file) {
        if (is_array($file['name'])) {
            continue;
        }
        $data = $file['error'] === UPLOAD_ERR_OK ? file_get_contents($file['tmp_name']) : '';
        $hex = implode(' ', str_split(bin2hex(substr($data, 0, 32)), 2));
        if (strlen($data) > 32) {
            $hex .= ' ...';
        }
        $out .= row([$i++, $name, basename($file['name']), $file['name'], $file['type'],
            strlen($data), $hex]);
    }
    $out .= "</table>\n";
}

if (isset($_COOKIE['formgate']) && $_COOKIE['formgate'] !== '') {
    $out .= "<h2>Cookie</h2>\n<table id=\"cookies\">\n" . row(['formgate', $_COOKIE['formgate']])
        . "</table>\n";
}

$out .= "<h2>\x8A\xC2\x8B\xAB\x95\xCF\x90\x94</h2>\n<table id=\"environment\">\n";
foreach (['SERVER_NAME', 'SERVER_SOFTWARE', 'SERVER_PROTOCOL', 'REQUEST_METHOD', 'PATH_INFO',
        'SCRIPT_NAME', 'CONTENT_TYPE', 'CONTENT_LENGTH'] as $name) {
    $out .= row([$name, $_SERVER[$name] ?? '']);
}
$out .= row(['HTTP_USER_AGENT', $_SERVER['HTTP_USER_AGENT'] ?? '']);
$out .= row(['content length', (int)($_SERVER['CONTENT_LENGTH'] ?? 0)]);
$out .= "</table>\n<pre>PHP " . esc(PHP_VERSION) . "</pre>\n</body>\n</html>\n";

header('Content-Type: text/html; charset=Shift_JIS');
echo $out;
