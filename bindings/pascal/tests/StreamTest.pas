{ The QuorvelStream unit against the built stream library: the golden vectors pushed in parts of
  random sizes (0 and 1 among them) through every push form, peek and amend at every step, images
  saved mid-series (their fields and CRC-32 checked here) and loaded, copies by assignment, the
  images the library must refuse, and a bank of streams. The expected bits are the model's golden
  vectors, never the library's. Compiled in FPC's delphi and objfpc modes. Run:
  StreamTest <golden.txt> (tests/support/generated/golden.txt) }
program StreamTest;

{$IFDEF FPC}
  {$H+}
{$ENDIF}

uses
  SysUtils, Quorvel, QuorvelStream, TestTables;

type
  TVector = record
    Name: string;
    Period: Int32;
    Input: TSingleArray;
    Expected: TBits;
  end;

var
  Failures: Integer = 0;
  Vectors: array of TVector;

procedure Fail(const Message: string);
begin
  Inc(Failures);
  if Failures <= 20 then
    WriteLn('FAIL: ', Message);
end;

{ Elements 0 and 1 are bit copies; from 2 on a NaN result is defined only as NaN. }
function Same(const V: TVector; I: Integer; Got: Single): Boolean;
var
  B: UInt32;
begin
  Move(Got, B, 4);
  Result := (B = V.Expected[I]) or ((I >= 2) and IsNanBits(B) and IsNanBits(V.Expected[I]));
end;

procedure Expect(const What: string; const V: TVector; const Got: TSingleArray);
var
  I: Integer;
begin
  if Length(Got) <> Length(V.Expected) then
  begin
    Fail(Format('%s, %s: %d elements', [What, V.Name, Length(Got)]));
    Exit;
  end;
  for I := 0 to High(Got) do
    if not Same(V, I, Got[I]) then
    begin
      Fail(Format('%s, %s: element %d is 0x%.8X, want 0x%.8X', [What, V.Name, I, BitsOf([Got[I]])[0], V.Expected[I]]));
      Exit;
    end;
end;

{ The separate-array vectors: a stream's bits are those of separate arrays, never in place. }
procedure ReadVectors(const Path: string);
var
  Table: TTable;
  Words: TWords;
  R, N, InPlace: Integer;
begin
  Table := ReadTable(Path, 'golden');
  Vectors := nil;
  N := 0;
  InPlace := 0;
  for R := 0 to High(Table.Records) do
  begin
    Words := Table.Records[R];
    if Flag(Words[FieldIndex(Table.Fields, 'in_place')]) then
    begin
      Inc(InPlace);
      Continue;
    end;
    SetLength(Vectors, N + 1);
    Vectors[N].Period := StrToInt(Words[FieldIndex(Table.Fields, 'period')]);
    Vectors[N].Name := Format('%s, period %d', [Words[FieldIndex(Table.Fields, 'series')], Vectors[N].Period]);
    Vectors[N].Input := SinglesOf(Bits32(Words[FieldIndex(Table.Fields, 'input')]));
    Vectors[N].Expected := Bits32(Words[FieldIndex(Table.Fields, 'expected')]);
    if (Length(Vectors[N].Input) <> StrToInt(Words[FieldIndex(Table.Fields, 'count')]))
      or (Length(Vectors[N].Expected) <> Length(Vectors[N].Input)) then
      raise Exception.CreateFmt('%s: %s: count, input and expected disagree', [Path, Vectors[N].Name]);
    Inc(N);
  end;
  if (Table.Declared <> 589) or (N <> 573) or (InPlace <> 16) then
    Fail(Format('%s: %d declared, %d separate, %d in place; 589, 573 and 16 known', [Path, Table.Declared, N, InPlace]));
end;

function Range(const Values: TSingleArray; From, Count: Integer): TSingleArray;
begin
  Result := Copy(Values, From, Count);
end;

{ Each vector in random parts, each part through one push form: the outputs are the whole
  series' bits and the count its length. Sizes 0 and 1 come as often as any other. }
procedure Splits;
var
  K, Round, At, N, I, Zeros, Ones: Integer;
  Stream: TQuorvelStream;
  Got, Part: TSingleArray;
begin
  RandSeed := 20261226;
  Zeros := 0;
  Ones := 0;
  for K := 0 to High(Vectors) do
    for Round := 1 to 4 do
    begin
      Stream := QuorvelStreamNew(Vectors[K].Period);
      Got := nil;
      SetLength(Got, Length(Vectors[K].Input));
      At := 0;
      while (At < Length(Got)) or (Random(8) = 0) do
      begin
        case Random(4) of
          0: N := 0;
          1: if At < Length(Got) then N := 1 else N := 0;
        else
          N := Random(Length(Got) - At + 1);
        end;
        if N = 0 then Inc(Zeros);
        if N = 1 then Inc(Ones);
        Part := Range(Vectors[K].Input, At, N);
        case Random(3) of
          0: Part := QuorvelStreamPush(Stream, Part);
          1: QuorvelStreamPushInPlace(Stream, Part);
        else
          for I := 0 to N - 1 do
            Part[I] := QuorvelStreamPush(Stream, Part[I]);
        end;
        if N > 0 then
          Move(Part[0], Got[At], 4 * N);
        Inc(At, N);
      end;
      Expect('split pushes', Vectors[K], Got);
      if (quorvel_stream_count(@Stream) <> Length(Got)) or (quorvel_stream_period(@Stream) <> Vectors[K].Period) then
        Fail(Vectors[K].Name + ': count or period');
    end;
  if (Zeros < 1000) or (Ones < 1000) then
    Fail(Format('split pushes: only %d of 0 and %d of 1 element', [Zeros, Ones]));
  WriteLn(Format('split pushes: %d vectors, 4 splits each, %d empty and %d single pushes', [Length(Vectors), Zeros, Ones]));
end;

function SameImage(const A, B: TQuorvelStreamImage): Boolean;
begin
  Result := CompareMem(@A[0], @B[0], QuorvelStreamImageSize);
end;

{ Peek is what pushing the value would give and changes nothing; amend after pushing a wrong
  value (a NaN, which would poison every later output if it stayed) gives the value's output. }
procedure PeekAndAmend;
var
  K, I: Integer;
  Stream, Fed: TQuorvelStream;
  Before: TQuorvelStreamImage;
  Peeked, Amended: Single;
begin
  for K := 0 to High(Vectors) do
  begin
    Stream := QuorvelStreamNew(Vectors[K].Period);
    for I := 0 to High(Vectors[K].Input) do
    begin
      Before := QuorvelStreamSave(Stream);
      Peeked := QuorvelStreamPeek(Stream, Vectors[K].Input[I]);
      if not SameImage(QuorvelStreamSave(Stream), Before) then
        Fail(Format('%s: peek at %d changed the stream', [Vectors[K].Name, I]));
      QuorvelStreamPush(Stream, SinglesOf(Bits32('7FC00000')));
      Amended := QuorvelStreamAmend(Stream, Vectors[K].Input[I]);
      if not Same(Vectors[K], I, Peeked) then
        Fail(Format('%s: peek at %d', [Vectors[K].Name, I]));
      if not Same(Vectors[K], I, Amended) then
        Fail(Format('%s: amend at %d', [Vectors[K].Name, I]));
    end;
    Fed := QuorvelStreamNew(Vectors[K].Period);
    QuorvelStreamPush(Fed, Vectors[K].Input);
    if not SameImage(QuorvelStreamSave(Fed), QuorvelStreamSave(Stream)) then
      Fail(Vectors[K].Name + ': the amended state is not the pushed one');
  end;
  WriteLn(Format('peek and amend: every step of %d vectors', [Length(Vectors)]));
end;

{ CRC-32 (ISO-HDLC), written here rather than trusted from the library. }
function Crc32(const Bytes: array of Byte; Count: Integer): UInt32;
var
  I, K: Integer;
begin
  Result := $FFFFFFFF;
  for I := 0 to Count - 1 do
  begin
    Result := Result xor Bytes[I];
    for K := 1 to 8 do
      if (Result and 1) <> 0 then
        Result := (Result shr 1) xor $EDB88320
      else
        Result := Result shr 1;
  end;
  Result := not Result;
end;

function LittleEndian(const Image: TQuorvelStreamImage; At, Size: Integer): UInt64;
var
  I: Integer;
begin
  Result := 0;
  for I := Size - 1 downto 0 do
    Result := (Result shl 8) or Image[At + I];
end;

function Joined(const A, B: TSingleArray): TSingleArray;
begin
  Result := nil;
  SetLength(Result, Length(A) + Length(B));
  if Length(A) > 0 then
    Move(A[0], Result[0], 4 * Length(A));
  if Length(B) > 0 then
    Move(B[0], Result[Length(A)], 4 * Length(B));
end;

{ The image after n values: the magic, version 1, reserved 0, the period, n, the last two inputs,
  the last three outputs (0 where none was seen) and the CRC-32 of bytes 0 to 43. Loaded, it
  continues with the golden bits, as does a copy made by assignment. }
procedure Images;
var
  K, N, Back: Integer;
  Stream, Loaded, Copied: TQuorvelStream;
  Image: TQuorvelStreamImage;
  Head, Rest: TSingleArray;
  What, Magic: string;
  Want: UInt32;
  Have: Single;
  Field: UInt32;
begin
  for K := 0 to High(Vectors) do
  begin
    N := Random(Length(Vectors[K].Input) + 1);
    What := Format('%s after %d', [Vectors[K].Name, N]);
    Stream := QuorvelStreamNew(Vectors[K].Period);
    Head := QuorvelStreamPush(Stream, Range(Vectors[K].Input, 0, N));
    Image := QuorvelStreamSave(Stream);
    SetString(Magic, PAnsiChar(@Image[0]), 8);
    if Magic <> 'QVSTREAM' then
      Fail(What + ': magic');
    if (LittleEndian(Image, 8, 2) <> 1) or (LittleEndian(Image, 10, 2) <> 0) then
      Fail(What + ': version or reserved');
    if (Int32(UInt32(LittleEndian(Image, 12, 4))) <> Vectors[K].Period) or (LittleEndian(Image, 16, 8) <> UInt64(N)) then
      Fail(What + ': period or count');
    for Back := 1 to 2 do
    begin
      Want := 0;
      if N >= Back then
        Want := BitsOf([Vectors[K].Input[N - Back]])[0];
      if LittleEndian(Image, 24 + 4 * (Back - 1), 4) <> Want then
        Fail(Format('%s: input %d back', [What, Back]));
    end;
    for Back := 1 to 3 do
    begin
      Field := UInt32(LittleEndian(Image, 32 + 4 * (Back - 1), 4));
      Move(Field, Have, 4);
      if ((N >= Back) and not Same(Vectors[K], N - Back, Have)) or ((N < Back) and (Field <> 0)) then
        Fail(Format('%s: output %d back', [What, Back]));
    end;
    if LittleEndian(Image, 44, 4) <> Crc32(Image, 44) then
      Fail(What + ': CRC-32');

    Loaded := QuorvelStreamLoad(Image);
    if not SameImage(QuorvelStreamSave(Loaded), Image) then
      Fail(What + ': a loaded image saves to other bytes');
    Copied := Stream;
    QuorvelStreamPush(Stream, SinglesOf(Bits32('7FC00000,7149F2CA')));  { NaN, 1e30: the copies must not see them }
    Rest := Range(Vectors[K].Input, N, Length(Vectors[K].Input) - N);
    Expect('loaded', Vectors[K], Joined(Head, QuorvelStreamPush(Loaded, Rest)));
    Expect('copied', Vectors[K], Joined(Head, QuorvelStreamPush(Copied, Rest)));
  end;
  WriteLn(Format('images: %d saved mid-series, loaded and copied', [Length(Vectors)]));
end;

procedure Refused(const What: string; const Image: array of Byte; Code: Int32; const Message: string);
begin
  try
    QuorvelStreamLoad(Image);
    Fail(What + ': no EQuorvelStream');
  except
    on E: EQuorvelStream do
    begin
      if E.Code <> Code then
        Fail(Format('%s: code %d, want %d', [What, E.Code, Code]));
      if (Message <> '') and (E.Message <> Message) then
        Fail(What + ': message "' + E.Message + '"');
    end;
  end;
end;

{ Every truncation, a byte beyond the end and every single flipped bit are refused, each region
  with its result and the library's sentence; so is amend before any push. }
procedure Damaged;
var
  Stream: TQuorvelStream;
  Image, Flipped: TQuorvelStreamImage;
  Longer: array[0..48] of Byte;
  Bit, N, Code: Integer;
  Before: TQuorvelStreamImage;
begin
  Stream := QuorvelStreamNew(20);
  QuorvelStreamPush(Stream, [100.0, 101.5, 101.0, 102.25]);
  Image := QuorvelStreamSave(Stream);
  for N := 0 to QuorvelStreamImageSize - 1 do
    Refused(Format('%d bytes', [N]), Slice(Image, N), QuorvelStreamTruncated,
      'the state image is truncated: a stream state image is 48 bytes');
  Move(Image[0], Longer[0], 48);
  Longer[48] := 0;
  Refused('49 bytes', Longer, QuorvelStreamExtended,
    'the state image has bytes beyond its end: a stream state image is 48 bytes');
  for Bit := 0 to 8 * QuorvelStreamImageSize - 1 do
  begin
    Flipped := Image;
    Flipped[Bit div 8] := Byte(Flipped[Bit div 8] xor (1 shl (Bit mod 8)));
    { Version 1 with bit 0 flipped is 0, a damaged image; any other version bit makes it newer. }
    if Bit div 8 < 8 then
      Code := QuorvelStreamForeign
    else if (Bit div 8 < 10) and (Bit <> 64) then
      Code := QuorvelStreamNewer
    else
      Code := QuorvelStreamDamaged;
    Refused(Format('bit %d flipped', [Bit]), Flipped, Code, '');
  end;
  Flipped := Image;
  Flipped[0] := Ord('X');
  Refused('a foreign image', Flipped, QuorvelStreamForeign,
    'not a Quorvel stream state image (its first bytes are not "QVSTREAM")');
  Flipped := Image;
  Flipped[30] := Byte(Flipped[30] xor 1);
  Refused('a damaged image', Flipped, QuorvelStreamDamaged,
    'the state image is damaged: its checksum or its fields do not hold');

  Stream := QuorvelStreamNew(20);
  Before := QuorvelStreamSave(Stream);
  try
    QuorvelStreamAmend(Stream, 1.0);
    Fail('amend before any push: no EQuorvelStream');
  except
    on E: EQuorvelStream do
      if (E.Code <> QuorvelStreamEmpty) or (E.Message <> 'nothing to amend: no value was pushed yet') then
        Fail(Format('amend before any push: %d, "%s"', [E.Code, E.Message]));
  end;
  if not SameImage(QuorvelStreamSave(Stream), Before) then
    Fail('a refused amend changed the stream');
  WriteLn('refused images and amend: done');
end;

{ The vectors of one length side by side in a bank, one value per stream per push: each stream
  with its golden bits, and each taken out of the bank a stream that has seen them all. }
procedure Bank;
const
  Length48 = 48;
var
  Members: array of Integer;
  Periods: array of Int32;
  Memory: array of UInt64;
  Input, Output: TSingleArray;
  Got: array of TSingleArray;
  Size: NativeUInt;
  K, M, I: Integer;
  One: TQuorvelStream;
begin
  Members := nil;
  for K := 0 to High(Vectors) do
    if Length(Vectors[K].Input) = Length48 then
    begin
      SetLength(Members, Length(Members) + 1);
      Members[High(Members)] := K;
    end;
  M := Length(Members);
  if M < 5 then
  begin
    Fail(Format('bank: only %d vectors of %d elements', [M, Length48]));
    Exit;
  end;
  Periods := nil;
  SetLength(Periods, M);
  for K := 0 to M - 1 do
    Periods[K] := Vectors[Members[K]].Period;
  Size := quorvel_stream_bank_size(M);
  Memory := nil;
  SetLength(Memory, (Size + 7) div 8);  { UInt64s: 8-byte aligned }
  if quorvel_stream_bank_init(@Memory[0], Size, M, @Periods[0]) <> QuorvelStreamOk then
    Fail('bank: init refused');
  Input := nil;
  SetLength(Input, M);
  Output := nil;
  SetLength(Output, M);
  Got := nil;
  SetLength(Got, M);
  for K := 0 to M - 1 do
    SetLength(Got[K], Length48);
  for I := 0 to Length48 - 1 do
  begin
    for K := 0 to M - 1 do
      Input[K] := Vectors[Members[K]].Input[I];
    quorvel_stream_bank_push(@Memory[0], @Input[0], @Output[0]);
    for K := 0 to M - 1 do
      Got[K][I] := Output[K];
  end;
  for K := 0 to M - 1 do
    Expect('bank', Vectors[Members[K]], Got[K]);
  if (quorvel_stream_bank_streams(@Memory[0]) <> M) or (quorvel_stream_bank_count(@Memory[0]) <> Length48) then
    Fail('bank: streams or count');
  if (quorvel_stream_bank_get(@Memory[0], M - 1, @One) <> QuorvelStreamOk) or (quorvel_stream_count(@One) <> Length48)
    or (quorvel_stream_period(@One) <> Periods[M - 1]) then
    Fail('bank: the last stream taken out');
  if quorvel_stream_bank_get(@Memory[0], M, @One) <> QuorvelStreamIndex then
    Fail('bank: an index beyond the streams is not refused');
  WriteLn(Format('bank: %d streams of %d values', [M, Length48]));
end;

begin
  if ParamCount <> 1 then
  begin
    WriteLn('usage: StreamTest <golden.txt>');
    Halt(2);
  end;
  ReadVectors(ParamStr(1));
  Splits;
  PeekAndAmend;
  Images;
  Damaged;
  Bank;
  if Failures = 0 then
    WriteLn('stream: ok')
  else
    WriteLn('stream: ', Failures, ' failures');
  if Failures <> 0 then
    Halt(1);
end.
