{ Free Pascal and Delphi unit for QuorvelStream, the filter over a live series: the stream
  library's exports, declared cdecl and linked by name (libQuorvelStream.so on Linux,
  QuorvelStream.dll on Windows), and wrappers over open arrays that raise on what the library
  refuses. Pushes split at any sizes give, bit for bit, one QuorvelFilter call over the whole
  series. Compiles in FPC's delphi and objfpc modes, as Quorvel.pas does. }
unit QuorvelStream;

{$IFDEF FPC}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils, Quorvel;

type
  { quorvel_stream: the library's 64-byte state, owned by the program. Assigning one copies its
    bytes, and the copy is a stream of its own from there on. Valid only after
    quorvel_stream_init or a successful quorvel_stream_load; save an image to keep or move it. }
  TQuorvelStream = record
    Opaque: array[0..7] of UInt64;
  end;
  PQuorvelStream = ^TQuorvelStream;

  { The portable state image: little-endian, with a magic, a version and a CRC-32. }
  TQuorvelStreamImage = array[0..47] of Byte;

  { quorvel_stream_bank: memory the program owns, quorvel_stream_bank_size bytes, 8-byte aligned. }
  PQuorvelStreamBank = Pointer;
  PQuorvelInt32 = ^Int32;

  { What the library refuses, with its own sentence (quorvel_stream_message) as the message. }
  EQuorvelStream = class(Exception)
  private
    FCode: Int32;
  public
    constructor CreateCode(Code: Int32);
    property Code: Int32 read FCode;
  end;

const
{$IFDEF MSWINDOWS}
  QuorvelStreamLibrary = 'QuorvelStream.dll';
{$ELSE}
  QuorvelStreamLibrary = 'libQuorvelStream.so';
{$ENDIF}
  QuorvelStreamImageSize = 48;

  { The library's results; quorvel_stream_message describes each. }
  QuorvelStreamOk = 0;
  QuorvelStreamNull = 1;
  QuorvelStreamEmpty = 2;
  QuorvelStreamTruncated = 3;
  QuorvelStreamExtended = 4;
  QuorvelStreamForeign = 5;
  QuorvelStreamNewer = 6;
  QuorvelStreamDamaged = 7;
  QuorvelStreamBankTooSmall = 8;
  QuorvelStreamBankAlignment = 9;
  QuorvelStreamBankStreams = 10;
  QuorvelStreamCountsDiffer = 11;
  QuorvelStreamIndex = 12;

{ The exports, as include/QuorvelStream.h declares them: pointers throughout, so that no calling
  convention's rule for records passed by value or by const enters. }
function quorvel_stream_message(Result: Int32): PAnsiChar; cdecl;
procedure quorvel_stream_init(Stream: PQuorvelStream; Period: Int32); cdecl;
procedure quorvel_stream_push(Stream: PQuorvelStream; Input: PSingle; Count: Int32;
  Output: PSingle); cdecl;
procedure quorvel_stream_peek(Stream: PQuorvelStream; Value, Output: PSingle); cdecl;
function quorvel_stream_amend(Stream: PQuorvelStream; Value, Output: PSingle): Int32; cdecl;
function quorvel_stream_period(Stream: PQuorvelStream): Int32; cdecl;
function quorvel_stream_count(Stream: PQuorvelStream): Int64; cdecl;
procedure quorvel_stream_save(Stream: PQuorvelStream; Image: PByte); cdecl;
function quorvel_stream_load(Stream: PQuorvelStream; Image: PByte; Size: NativeUInt): Int32; cdecl;
function quorvel_stream_bank_size(Streams: Int32): NativeUInt; cdecl;
function quorvel_stream_bank_init(Memory: Pointer; Size: NativeUInt; Streams: Int32;
  Periods: PQuorvelInt32): Int32; cdecl;
function quorvel_stream_bank_from_streams(Memory: Pointer; Size: NativeUInt; Count: Int32;
  Streams: PQuorvelStream): Int32; cdecl;
function quorvel_stream_bank_get(Bank: PQuorvelStreamBank; Index: Int32;
  Stream: PQuorvelStream): Int32; cdecl;
procedure quorvel_stream_bank_push(Bank: PQuorvelStreamBank; Input, Output: PSingle); cdecl;
procedure quorvel_stream_bank_peek(Bank: PQuorvelStreamBank; Input, Output: PSingle); cdecl;
function quorvel_stream_bank_amend(Bank: PQuorvelStreamBank; Input, Output: PSingle): Int32; cdecl;
function quorvel_stream_bank_streams(Bank: PQuorvelStreamBank): Int32; cdecl;
function quorvel_stream_bank_count(Bank: PQuorvelStreamBank): Int64; cdecl;

{ A new stream with this period; every Int32 period gives QuorvelFilter's bits for it. }
function QuorvelStreamNew(Period: Int32): TQuorvelStream;

{ Continues the series with Input; its outputs, a new array of its length. }
function QuorvelStreamPush(var Stream: TQuorvelStream; const Input: array of Single): TSingleArray; overload;

{ Continues the series with one value; its output. }
function QuorvelStreamPush(var Stream: TQuorvelStream; Value: Single): Single; overload;

{ Continues the series with Series and overwrites it with the outputs: the bits are those of
  separate arrays (unlike QuorvelFilterInPlace). }
procedure QuorvelStreamPushInPlace(var Stream: TQuorvelStream; var Series: array of Single);

{ What pushing Value would give, without pushing it: the stream is unchanged. }
function QuorvelStreamPeek(const Stream: TQuorvelStream; Value: Single): Single;

{ Replaces the last value pushed with Value; what pushing Value instead would have given.
  EQuorvelStream (Code QuorvelStreamEmpty), with nothing changed, before any push. }
function QuorvelStreamAmend(var Stream: TQuorvelStream; Value: Single): Single;

function QuorvelStreamSave(const Stream: TQuorvelStream): TQuorvelStreamImage;

{ A stream from a saved image, of this build or any other. EQuorvelStream for a truncated,
  extended, foreign, newer-version or damaged one. }
function QuorvelStreamLoad(const Image: array of Byte): TQuorvelStream;

implementation

function quorvel_stream_message(Result: Int32): PAnsiChar; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_message';
procedure quorvel_stream_init(Stream: PQuorvelStream; Period: Int32); cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_init';
procedure quorvel_stream_push(Stream: PQuorvelStream; Input: PSingle; Count: Int32;
  Output: PSingle); cdecl; external QuorvelStreamLibrary name 'quorvel_stream_push';
procedure quorvel_stream_peek(Stream: PQuorvelStream; Value, Output: PSingle); cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_peek';
function quorvel_stream_amend(Stream: PQuorvelStream; Value, Output: PSingle): Int32; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_amend';
function quorvel_stream_period(Stream: PQuorvelStream): Int32; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_period';
function quorvel_stream_count(Stream: PQuorvelStream): Int64; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_count';
procedure quorvel_stream_save(Stream: PQuorvelStream; Image: PByte); cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_save';
function quorvel_stream_load(Stream: PQuorvelStream; Image: PByte; Size: NativeUInt): Int32; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_load';
function quorvel_stream_bank_size(Streams: Int32): NativeUInt; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_bank_size';
function quorvel_stream_bank_init(Memory: Pointer; Size: NativeUInt; Streams: Int32;
  Periods: PQuorvelInt32): Int32; cdecl; external QuorvelStreamLibrary name 'quorvel_stream_bank_init';
function quorvel_stream_bank_from_streams(Memory: Pointer; Size: NativeUInt; Count: Int32;
  Streams: PQuorvelStream): Int32; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_bank_from_streams';
function quorvel_stream_bank_get(Bank: PQuorvelStreamBank; Index: Int32;
  Stream: PQuorvelStream): Int32; cdecl; external QuorvelStreamLibrary name 'quorvel_stream_bank_get';
procedure quorvel_stream_bank_push(Bank: PQuorvelStreamBank; Input, Output: PSingle); cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_bank_push';
procedure quorvel_stream_bank_peek(Bank: PQuorvelStreamBank; Input, Output: PSingle); cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_bank_peek';
function quorvel_stream_bank_amend(Bank: PQuorvelStreamBank; Input, Output: PSingle): Int32; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_bank_amend';
function quorvel_stream_bank_streams(Bank: PQuorvelStreamBank): Int32; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_bank_streams';
function quorvel_stream_bank_count(Bank: PQuorvelStreamBank): Int64; cdecl;
  external QuorvelStreamLibrary name 'quorvel_stream_bank_count';

constructor EQuorvelStream.CreateCode(Code: Int32);
begin
  inherited Create(string(AnsiString(quorvel_stream_message(Code))));
  FCode := Code;
end;

procedure Check(Result: Int32);
begin
  if Result <> QuorvelStreamOk then
    raise EQuorvelStream.CreateCode(Result);
end;

function QuorvelStreamNew(Period: Int32): TQuorvelStream;
begin
  quorvel_stream_init(@Result, Period);
end;

{ A stream continues where it stopped, so an array longer than an Int32 count goes in parts with
  the same bits. An empty array has no element 0 to point at: nothing to push. }
procedure PushParts(var Stream: TQuorvelStream; Input, Output: PSingle; Count: SizeInt);
var
  Part: Int32;
begin
  while Count > 0 do
  begin
    if Count > High(Int32) then
      Part := High(Int32)
    else
      Part := Count;
    quorvel_stream_push(@Stream, Input, Part, Output);
    Inc(Input, Part);
    Inc(Output, Part);
    Dec(Count, Part);
  end;
end;

function QuorvelStreamPush(var Stream: TQuorvelStream; const Input: array of Single): TSingleArray;
begin
  Result := nil;
  SetLength(Result, Length(Input));
  if Length(Input) > 0 then
    PushParts(Stream, @Input[0], @Result[0], Length(Input));
end;

function QuorvelStreamPush(var Stream: TQuorvelStream; Value: Single): Single;
begin
  quorvel_stream_push(@Stream, @Value, 1, @Result);
end;

procedure QuorvelStreamPushInPlace(var Stream: TQuorvelStream; var Series: array of Single);
begin
  if Length(Series) > 0 then
    PushParts(Stream, @Series[0], @Series[0], Length(Series));
end;

function QuorvelStreamPeek(const Stream: TQuorvelStream; Value: Single): Single;
begin
  quorvel_stream_peek(@Stream, @Value, @Result);
end;

function QuorvelStreamAmend(var Stream: TQuorvelStream; Value: Single): Single;
begin
  Result := 0;
  Check(quorvel_stream_amend(@Stream, @Value, @Result));
end;

function QuorvelStreamSave(const Stream: TQuorvelStream): TQuorvelStreamImage;
begin
  quorvel_stream_save(@Stream, @Result[0]);
end;

function QuorvelStreamLoad(const Image: array of Byte): TQuorvelStream;
var
  Bytes: PByte;
  Nothing: Byte;
begin
  { An empty array has no element 0: a pointer to a byte of our own, of which the library reads
    nothing, and refuses the 0-byte image as truncated. }
  Nothing := 0;
  Bytes := @Nothing;
  if Length(Image) > 0 then
    Bytes := @Image[0];
  quorvel_stream_init(@Result, 0);
  Check(quorvel_stream_load(@Result, Bytes, Length(Image)));
end;

end.
