#!/usr/bin/perl
# Sets the mode of every member of an ar archive (a .deb) to 100644. cpack takes each member's
# mode from the file it wrote, which follows the umask, so without this the same commit would
# give different bytes under umask 002 and 022.
use strict;
use warnings;

my $path = shift or die "usage: ar-modes.pl ARCHIVE\n";
open(my $fh, '+<:raw', $path) or die "$path: $!\n";
my ($magic, $header);
read($fh, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$path: not an ar archive\n";
my $at = 8;
while (seek($fh, $at, 0) && read($fh, $header, 60) == 60) {
    substr($header, 58, 2) eq "`\n" or die "$path: bad member header at $at\n";
    my $size = substr($header, 48, 10) + 0;
    seek($fh, $at + 40, 0) or die "$path: $!\n";
    print {$fh} sprintf('%-8s', '100644') or die "$path: $!\n";
    $at += 60 + $size + $size % 2;
}
close($fh) or die "$path: $!\n";
