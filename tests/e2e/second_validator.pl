#!/usr/bin/perl
# SPDX-License-Identifier: Apache-2.0
# A second, independent validator for the result's JSON Schema (Debian's libjson-validator-perl),
# for result_schema.py to compare with python3-jsonschema:
#
#   second_validator.pl SCHEMA <documents >verdicts
#
# Each line of standard input is one document as JSON text; each line of output is "valid",
# "invalid" or "not JSON", in the same order. The newest draft this library reads is 2019-09,
# whose keywords the schema uses with the meanings 2020-12 gives them; Debian ships it without the
# meta-schemas, so the schema is read as 2019-09 without being fetched or checked against them.
use strict;
use warnings;
use JSON::Validator::Schema::Draft201909;
use Mojo::File qw(path);
use Mojo::JSON qw(decode_json);

my $definition = decode_json(path($ARGV[0])->slurp);
delete $definition->{'$schema'};
my $schema = JSON::Validator::Schema::Draft201909->new($definition);
$| = 1;
while (my $line = <STDIN>) {
    chomp $line;
    my $document = eval { decode_json($line) };
    if ($@) {
        print "not JSON\n";
        next;
    }
    my @errors = $schema->validate($document);
    print @errors ? "invalid\n" : "valid\n";
}
