<?php
// Moves the upload of the field "file" into the folder SAVE_FOLDER names
// (a FastCGI parameter), as a PHP site keeps an upload, and answers as
// save_upload does.
$folder = $_SERVER['SAVE_FOLDER'];
$f = $_FILES['file'] ?? null;
header('Content-Type: text/plain');
if (!$f || $f['error'] !== UPLOAD_ERR_OK) {
    echo "outcome ", $f ? $f['error'] : -1, "\n";
    exit;
}
$name = basename($f['name']);
$ok = move_uploaded_file($f['tmp_name'], "$folder/$name");
echo "outcome 0\nsaved ", $ok ? 0 : 1, "\nname $name\nlength ", $f['size'], "\n";
