{ The Pascal unit against the built library: every golden vector through every form, bit for bit,
  the shared input cases, the signalling NaNs of elements 0 and 1, and the argument checks.
  Compiled once in FPC's delphi mode and once in its objfpc mode (-Mdelphi, -Mobjfpc). Run:
  BindingTest <golden.txt> (tests/support/generated/golden.txt, the one file of golden vectors
  every language reads; input_cases.txt is read from beside it)
  Values move between Single and UInt32 arrays by Move, never through a float register, so that
  a signalling NaN reaches the library and comes back as it was. }
program BindingTest;

{$IFDEF FPC}
  {$H+}
{$ENDIF}

uses
  SysUtils, Quorvel, TestTables;

type
  TDoubleArray = array of Double;

var
  Failures: Integer = 0;

procedure Fail(const Message: string);
begin
  Inc(Failures);
  if Failures <= 20 then
    WriteLn('FAIL: ', Message);
end;

{ Elements 0 and 1 are bit copies; from 2 on a NaN result is defined only as NaN. }
procedure Expect(const What: string; const Expected: TBits; const Actual: array of Single);
var
  Got: TBits;
  I: Integer;
begin
  if Length(Actual) <> Length(Expected) then
  begin
    Fail(Format('%s: %d elements, want %d', [What, Length(Actual), Length(Expected)]));
    Exit;
  end;
  Got := BitsOf(Actual);
  for I := 0 to High(Expected) do
    if (Got[I] <> Expected[I]) and not ((I >= 2) and IsNanBits(Got[I]) and IsNanBits(Expected[I])) then
    begin
      Fail(Format('%s: element %d is 0x%.8X, want 0x%.8X', [What, I, Got[I], Expected[I]]));
      Exit;
    end;
end;

const
  { The vectors generators/golden.py writes; it changes only with its list of cases. }
  KnownVectors = 589;

{ The golden table of the plain-text data file (the format is described at the top of the file):
  every record run, and the file's declared count checked against the records it holds. }
procedure Golden(const Path: string);
var
  Table: TTable;
  Words: TWords;
  What: string;
  R, Cases, InPlaceCases, I: Integer;
  SeriesField, PeriodField, CountField, InPlaceField, InputField, ExpectedField: Integer;
  Period, Count: Int32;
  InputBits, Expected: TBits;
  Input, Series, Output: TSingleArray;
  Wide: TDoubleArray;
begin
  Table := ReadTable(Path, 'golden');
  SeriesField := FieldIndex(Table.Fields, 'series');
  PeriodField := FieldIndex(Table.Fields, 'period');
  CountField := FieldIndex(Table.Fields, 'count');
  InPlaceField := FieldIndex(Table.Fields, 'in_place');
  InputField := FieldIndex(Table.Fields, 'input');
  ExpectedField := FieldIndex(Table.Fields, 'expected');
  Cases := 0;
  InPlaceCases := 0;
  for R := 0 to High(Table.Records) do
  begin
    Words := Table.Records[R];
    Period := StrToInt(Words[PeriodField]);
    Count := StrToInt(Words[CountField]);
    InputBits := Bits32(Words[InputField]);
    Expected := Bits32(Words[ExpectedField]);
    What := Format('%s, period %d, %d elements', [Words[SeriesField], Period, Count]);
    if (Length(InputBits) <> Count) or (Length(Expected) <> Count) then
      raise Exception.CreateFmt('%s: golden record %d: %s: count, input and expected disagree', [Path, R + 1, What]);
    Input := SinglesOf(InputBits);
    if Flag(Words[InPlaceField]) then
    begin
      What := What + ', in place';
      Series := SinglesOf(InputBits);
      QuorvelFilterInPlace(Series, Period);
      Expect(What + ', QuorvelFilterInPlace', Expected, Series);
      { QuorvelFilterInto given one array for both is the in-place filter too. }
      Series := SinglesOf(InputBits);
      QuorvelFilterInto(Series, Period, Series);
      Expect(What + ', QuorvelFilterInto(S, P, S)', Expected, Series);
      Inc(InPlaceCases);
    end
    else
    begin
      Expect(What + ', QuorvelFilter(Single)', Expected, QuorvelFilter(Input, Period));
      Output := SinglesOf(InputBits);
      for I := 0 to Count - 1 do
        Output[I] := -1;
      QuorvelFilterInto(Input, Period, Output);
      Expect(What + ', QuorvelFilterInto', Expected, Output);
      { Widening each Single to Double is exact, so the Double form sees the same series. }
      Wide := nil;
      SetLength(Wide, Count);
      for I := 0 to Count - 1 do
        Wide[I] := Input[I];
      Expect(What + ', QuorvelFilter(Double)', Expected, QuorvelFilter(Wide, Period));
    end;
    Expect(What + ': the input array changed', InputBits, Input);
    Inc(Cases);
  end;
  { A record dropped on the way, or a file cut short or grown without this count, fails here. }
  if Table.Declared <> KnownVectors then
    Fail(Format('%s: %d golden vectors declared, %d known', [Path, Table.Declared, KnownVectors]));
  if Cases <> Table.Declared then
    Fail(Format('%s: %d golden vectors run, %d declared', [Path, Cases, Table.Declared]));
  if Cases <> KnownVectors then
    Fail(Format('%s: %d golden vectors run, %d known', [Path, Cases, KnownVectors]));
  WriteLn(Format('golden vectors: %d run (%d in place), %d declared, %d known',
    [Cases, InPlaceCases, Table.Declared, KnownVectors]));
end;

procedure Refused(const What, Mention: string; Expected: ExceptClass; E: Exception);
begin
  if E.ClassType <> Expected then
    Fail(What + ': ' + E.ClassName + ' instead of ' + Expected.ClassName)
  else if Pos(Mention, E.Message) = 0 then
    Fail(What + ': message "' + E.Message + '" lacks "' + Mention + '"');
end;


const
  { The cases generators/input_cases.py writes; they change only with its lists of cases. }
  KnownValueCases = 32;
  KnownPeriodCases = 10;

function Doubles(const Bits: array of Int64): TDoubleArray;
begin
  Result := nil;
  SetLength(Result, Length(Bits));
  if Length(Bits) > 0 then
    Move(Bits[0], Result[0], 8 * Length(Bits));
end;

{ The shared input cases. Each value goes through QuorvelFilter(array of Double) as element 0 of
  [value, 1, 2] (elements 0 and 1 are copied bit for bit); an array of Double holds no missing
  value, so those cases do not apply. Periods are Int32: the in-range ones run, and an integer
  beyond it, a fraction, an exponent or no period cannot be passed. }
procedure InputCases(const Path: string);
const
  One = $3FF0000000000000;
  Two = $4000000000000000;
var
  Table: TTable;
  R: TWords;
  Bits: Int64;
  Got: TBits;
  NameField, ValueField, OutcomeField, BitsField, IntegerField, InputField, ExpectedField: Integer;
  K, Ran, Missing, NotApplicable: Integer;
  What: string;
begin
  Table := ReadTable(Path, 'values');
  NameField := FieldIndex(Table.Fields, 'name');
  ValueField := FieldIndex(Table.Fields, 'value');
  OutcomeField := FieldIndex(Table.Fields, 'outcome');
  BitsField := FieldIndex(Table.Fields, 'bits');
  Ran := 0;
  Missing := 0;
  for K := 0 to High(Table.Records) do
  begin
    R := Table.Records[K];
    What := 'value case ' + R[NameField];
    if R[OutcomeField] = 'missing' then
    begin
      Inc(Missing);
      Continue;
    end;
    if Length(R[ValueField]) <> 16 then
      raise Exception.CreateFmt('%s: %s is not 16 hex digits', [What, R[ValueField]]);
    Bits := Int64((UInt64(Bits32(Copy(R[ValueField], 1, 8))[0]) shl 32) or Bits32(Copy(R[ValueField], 9, 8))[0]);
    if R[OutcomeField] = 'accepted' then
    begin
      Got := BitsOf(QuorvelFilter(Doubles([Bits, One, Two]), 20));
      if Got[0] <> Bits32(R[BitsField])[0] then
        Fail(Format('%s: 0x%.8X, want 0x%s', [What, Got[0], R[BitsField]]));
    end
    else if R[OutcomeField] = 'range' then
      try
        QuorvelFilter(Doubles([Bits, One, Two]), 20);
        Fail(What + ': no exception');
      except
        on E: Exception do
          Refused(What, 'Series[0]', EArgumentOutOfRangeException, E);
      end
    else
      raise Exception.CreateFmt('%s: outcome %s', [What, R[OutcomeField]]);
    Inc(Ran);
  end;
  if Table.Declared <> KnownValueCases then
    Fail(Format('%s: %d value cases declared, %d known', [Path, Table.Declared, KnownValueCases]));
  if Ran + Missing <> Table.Declared then
    Fail(Format('%s: %d + %d value cases, %d declared', [Path, Ran, Missing, Table.Declared]));
  Write(Format('input cases: %d values (%d missing, not for Double), ', [Ran, Missing]));

  Table := ReadTable(Path, 'periods');
  NameField := FieldIndex(Table.Fields, 'name');
  IntegerField := FieldIndex(Table.Fields, 'integer');
  OutcomeField := FieldIndex(Table.Fields, 'outcome');
  InputField := FieldIndex(Table.Fields, 'input');
  ExpectedField := FieldIndex(Table.Fields, 'expected');
  Ran := 0;
  NotApplicable := 0;
  for K := 0 to High(Table.Records) do
  begin
    R := Table.Records[K];
    if R[OutcomeField] <> 'accepted' then
    begin
      Inc(NotApplicable);
      Continue;
    end;
    Expect('period case ' + R[NameField], Bits32(R[ExpectedField]),
      QuorvelFilter(SinglesOf(Bits32(R[InputField])), Int32(StrToInt(R[IntegerField]))));
    Inc(Ran);
  end;
  if Table.Declared <> KnownPeriodCases then
    Fail(Format('%s: %d period cases declared, %d known', [Path, Table.Declared, KnownPeriodCases]));
  if Ran + NotApplicable <> Table.Declared then
    Fail(Format('%s: %d + %d period cases, %d declared', [Path, Ran, NotApplicable, Table.Declared]));
  WriteLn(Format('%d periods (%d not for Int32)', [Ran, NotApplicable]));
end;

{ Signalling NaNs in elements 0 and 1 come back signalling from every Single form. }
procedure SignallingNans;
var
  Bits: TBits;
  Series, Into, InPlace: TSingleArray;
  Got: TBits;
  I: Integer;

  procedure Check(const Form: string; const Values: TSingleArray);
  var
    J: Integer;
  begin
    Got := BitsOf(Values);
    for J := 0 to 3 do
      if ((J < 2) and (Got[J] <> Bits[J])) or ((J >= 2) and not IsNanBits(Got[J])) then
        Fail(Format('signalling NaNs, %s: element %d is 0x%.8X', [Form, J, Got[J]]));
  end;

begin
  Bits := nil;
  SetLength(Bits, 4);
  Bits[0] := $7F800001; Bits[1] := $FF812345; Bits[2] := $3F800000; Bits[3] := $40000000;
  Series := SinglesOf(Bits);
  Into := nil;
  SetLength(Into, 4);
  QuorvelFilterInto(Series, 20, Into);
  InPlace := SinglesOf(Bits);
  QuorvelFilterInPlace(InPlace, 20);
  Check('QuorvelFilter', QuorvelFilter(Series, 20));
  Check('QuorvelFilterInto', Into);
  Check('QuorvelFilterInPlace', InPlace);
  Got := BitsOf(Series);
  for I := 0 to 3 do
    if Got[I] <> Bits[I] then
      Fail('signalling NaNs: the input array changed');
end;

procedure Checks;
const
  One = $3FF0000000000000;
  Two = $4000000000000000;
  { 2^128 - 2^103: the largest Single plus half its last place, the first Double that rounds to
    an infinity; the Double just below it; the largest Double. }
  Beyond = $47EFFFFFF0000000;
  Below = $47EFFFFFEFFFFFFF;
  MaxDouble = $7FEFFFFFFFFFFFFF;
  Sign = $8000000000000000;
var
  Four, Short, Long, Empty: TSingleArray;
  Bits: TBits;
begin
  Four := SinglesOf(Bits32('3F800000,40000000,40400000,40800000'));
  Short := nil;
  SetLength(Short, 3);
  Long := nil;
  SetLength(Long, 5);
  try
    QuorvelFilterInto(Four, 5, Short);
    Fail('a shorter output: no exception');
  except
    on E: Exception do
      Refused('a shorter output', 'Output has 3 elements, Series 4', EArgumentException, E);
  end;
  try
    QuorvelFilterInto(Four, 5, Long);
    Fail('a longer output: no exception');
  except
    on E: Exception do
      Refused('a longer output', 'Output has 5 elements, Series 4', EArgumentException, E);
  end;

  { The Double form rounds once, to nearest with ties to even: just below the largest Single plus
    half its last place rounds down to it, from there on to an infinity, which is refused. }
  try
    QuorvelFilter(Doubles([One, Two, Beyond, One]), 5);
    Fail('a finite Double that rounds to +inf: no exception');
  except
    on E: Exception do
      Refused('a finite Double that rounds to +inf', 'Series[2] = 3.4028235677973366E+038',
        EArgumentOutOfRangeException, E);
  end;
  try
    QuorvelFilter(Doubles([One, Sign or MaxDouble]), 5);
    Fail('a finite Double that rounds to -inf: no exception');
  except
    on E: Exception do
      Refused('a finite Double that rounds to -inf', 'Series[1] = -1.7976931348623157E+308',
        EArgumentOutOfRangeException, E);
  end;
  Bits := BitsOf(QuorvelFilter(Doubles([Below, Sign or Below, One, Two]), 5));
  if (Bits[0] <> $7F7FFFFF) or (Bits[1] <> $FF7FFFFF) then
    Fail('just below the rounding edge: not the largest Single');
  { NaN (quiet) and -inf pass; a NaN at element 0 makes every element from 2 on NaN. }
  Bits := BitsOf(QuorvelFilter(Doubles([$7FF8000000000000, $FFF0000000000000, One, Two]), 5));
  if not IsNanBits(Bits[0]) or (Bits[1] <> $FF800000) or not IsNanBits(Bits[2]) then
    Fail('NaN and -inf in the Double form: want NaN, -inf, NaN, ...');
  { Ties to even at the first bit below Single's precision: 1 + 2^-24 rounds to 1, 1 + 3 * 2^-24
    to 1 + 2^-22. }
  Bits := BitsOf(QuorvelFilter(Doubles([$3FF0000010000000, $3FF0000030000000]), 5));
  if (Bits[0] <> $3F800000) or (Bits[1] <> $3F800002) then
    Fail('Double rounding: not to nearest, ties to even');

  { Empty series and a series of one element: nothing, or only the copy. }
  Empty := nil;
  if Length(QuorvelFilter(Empty, 20)) <> 0 then
    Fail('empty series');
  QuorvelFilterInPlace(Empty, 20);
  QuorvelFilterInto(Empty, 20, Empty);
  Bits := BitsOf(QuorvelFilter(SinglesOf(Bits32('80000000')), 20));
  if (Length(Bits) <> 1) or (Bits[0] <> $80000000) then
    Fail('one element: want -0 back');
  WriteLn('signalling NaNs and argument checks: done');
end;

begin
  if ParamCount <> 1 then
  begin
    WriteLn('usage: BindingTest <golden.txt>');
    Halt(2);
  end;
  Golden(ParamStr(1));
  InputCases(ExtractFilePath(ExpandFileName(ParamStr(1))) + 'input_cases.txt');
  SignallingNans;
  Checks;
  if Failures = 0 then
    WriteLn('binding: ok')
  else
    WriteLn('binding: ', Failures, ' failures');
  if Failures <> 0 then
    Halt(1);
end.
