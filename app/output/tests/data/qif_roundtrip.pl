# Writes a QIF bank file with Finance::QIF (its field order within a record
# follows Perl's hash order) and reads it back, printing each transaction as
# date|amount|number|payee|memo.
#   perl qif_roundtrip.pl write FILE | perl qif_roundtrip.pl read FILE
use strict;
use warnings;
use Finance::QIF;

my ($mode, $file) = @ARGV;
if ($mode eq 'write') {
    my $out = Finance::QIF->new(file => ">$file");
    $out->header('Type:Bank');
    my @rows = (
        ['3/1/2024', '-12.50', '101', 'Grocer', 'food'],
        ['3/2/2024', '1,000.00', '', 'Employer', 'pay'],
        ['3/3/2024', '-0.50', 'DEBIT', 'Bank, Fees', ''],
        ['3/4/2024', '250.00', 'DEPOSIT', 'Refund', 'returned goods'],
        ['12/31/2023', '-1,234.56', '99999', 'Caf' . chr(233), 'year end'],
    );
    for my $r (@rows) {
        my %h = (header => 'Type:Bank', date => $r->[0], transaction => $r->[1], payee => $r->[3]);
        $h{number} = $r->[2] if $r->[2] ne '';
        $h{memo} = $r->[4] if $r->[4] ne '';
        $out->write(\%h);
    }
    $out->close;
} else {
    my $in = Finance::QIF->new(file => $file);
    while (my $r = $in->next) {
        next unless $r->{header} eq 'Type:Bank';
        print join('|', map { defined $r->{$_} ? $r->{$_} : '' } qw(date transaction number payee memo)), "\n";
    }
}
