<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>BoardModule</name>
    <message>
        <source> ご注意 </source>
        <translation> Caution </translation>
    </message>
    <message>
        <source>ＤＬＬのバージョンが不適切です。Ｖｅｒ １．ｘｘ を使用してください。！</source>
        <translation>The library version is not suitable. Please use Ver 1.xx!</translation>
    </message>
    <message>
        <source>ＨＺＰ７１搭載ボードを、ＵＳＢスロットに発見できませんでした。！</source>
        <translation>No board with the HZP71 was found in a USB slot!</translation>
    </message>
    <message>
        <source>ＨＺＰ７１搭載ボードのＵＳＢスロットが、正常にオープンできない状態にあります。！</source>
        <translation>The USB slot of the HZP71 board cannot be opened normally!</translation>
    </message>
    <message>
        <source>ライブラリ %1 を読み込めません。
%2

(%3)</source>
        <translation>Cannot load the library %1.
%2

(%3)</translation>
    </message>
    <message>
        <source>関数 %1 がありません。</source>
        <translation>The function %1 is missing.</translation>
    </message>
    <message>
        <source>ライブラリ %1 に関数 %2 がありません。</source>
        <translation>The library %1 has no function %2.</translation>
    </message>
    <message>
        <source>理由: %1</source>
        <translation>Reason: %1</translation>
    </message>
</context>
<context>
    <name>PylBase</name>
    <message>
        <source> 選択してください </source>
        <translation> Please choose </translation>
    </message>
    <message>
        <source>PYLeditor71J for PYL-71USB-QRS</source>
        <translation>PYLeditor71J for PYL-71USB-QRS</translation>
    </message>
    <message>
        <source> HZP71 MON LED のシミュレーション</source>
        <translation> Simulation of the HZP71 MON LED</translation>
    </message>
    <message>
        <source> 各メモリ表示ウインドを初期位置へ移動</source>
        <translation> Move the memory windows back to their start positions</translation>
    </message>
    <message>
        <source> ＧＭの表示とエディト</source>
        <translation> Show and edit the GM</translation>
    </message>
    <message>
        <source> ハザード・プロテクション・バッファの表示とエディト</source>
        <translation> Show and edit the hazard protection buffer</translation>
    </message>
    <message>
        <source> １６ビット・レジスタの表示と制御</source>
        <translation> Show and control the 16-bit registers</translation>
    </message>
    <message>
        <source> ６４ビット・レジスタの表示と制御</source>
        <translation> Show and control the 64-bit registers</translation>
    </message>
    <message>
        <source> メール送信バッファの表示とエディト</source>
        <translation> Show and edit the mail send buffer</translation>
    </message>
    <message>
        <source> メール受信バッファの表示とエディト</source>
        <translation> Show and edit the mail receive buffers</translation>
    </message>
    <message>
        <source> レジスタ内部定義を参照できます </source>
        <translation> Look up how the registers are defined </translation>
    </message>
    <message>
        <source> ＨＺＰ７１を ハードウエア・リセット </source>
        <translation> Hardware reset of the HZP71 </translation>
    </message>
    <message>
        <source> バージョン表示</source>
        <translation> Show the version</translation>
    </message>
    <message>
        <source>ボード応答なし</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>&#x3000;アプリケーションの初期化を行いますか？&#x3000;</source>
        <translation>Initialize the application?</translation>
    </message>
    <message>
        <source> (HZP71のレジスタとメモリを初期化します) </source>
        <translation> (initializes the HZP71&apos;s registers and memory) </translation>
    </message>
    <message>
        <source>ＨＺＰ７１のレジスタを初期化と内部メモリを００Ｈクリアしますか？。&#x3000;&#x3000;</source>
        <translation>Initialize the HZP71&apos;s registers and clear its memory to 00h?</translation>
    </message>
    <message>
        <source> （現在稼動中である場合は、ネットワークが停止します）</source>
        <translation> (A running network stops.)</translation>
    </message>
    <message>
        <source> ＰＹＬｅｄｉｔｏｒ７１Ｊ アプリケーションを終了しますか ?</source>
        <translation> Quit the PYLeditor71J application?</translation>
    </message>
    <message>
        <source>MON</source>
        <translation>MON</translation>
    </message>
    <message>
        <source>Global Memory / Register</source>
        <translation>Global Memory / Register</translation>
    </message>
    <message>
        <source>GM</source>
        <translation>GM</translation>
    </message>
    <message>
        <source>HPB</source>
        <translation>HPB</translation>
    </message>
    <message>
        <source>Reg.16</source>
        <translation>Reg.16</translation>
    </message>
    <message>
        <source>Reg.64</source>
        <translation>Reg.64</translation>
    </message>
    <message>
        <source>Mail</source>
        <translation>Mail</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Receive</source>
        <translation>Receive</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>Hint</translation>
    </message>
    <message>
        <source>Initialize</source>
        <translation>Initialize</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Now GMM</source>
        <translation>Now GMM</translation>
    </message>
    <message>
        <source>サーバ切断</source>
        <translation>Server closed</translation>
    </message>
    <message>
        <source>接続切断</source>
        <translation>Link broken</translation>
    </message>
    <message>
        <source>ボード取外し</source>
        <translation>Unplugged</translation>
    </message>
    <message>
        <source>%1 から</source>
        <translation>since %1</translation>
    </message>
</context>
<context>
    <name>PylGmWin</name>
    <message>
        <source> HZP71 Global Memory (GM)</source>
        <translation> HZP71 Global Memory (GM)</translation>
    </message>
    <message>
        <source> バイト型表示 </source>
        <translation> Bytes </translation>
    </message>
    <message>
        <source> ワード型表示 </source>
        <translation> Words </translation>
    </message>
    <message>
        <source> 自己エリアの色識別表示 </source>
        <translation> Colour the own area </translation>
    </message>
    <message>
        <source>マウスが位置するアドレスを示します</source>
        <translation>The address under the mouse</translation>
    </message>
    <message>
        <source>マウスが位置するＳＡエリアを示します</source>
        <translation>The SA area under the mouse</translation>
    </message>
    <message>
        <source>Secret option 1</source>
        <translation>Secret option 1</translation>
    </message>
    <message>
        <source>Secret option 2</source>
        <translation>Secret option 2</translation>
    </message>
    <message>
        <source>Reset, SA=0,  OWN=1,  BPS=12Mbps, START </source>
        <translation>Reset, SA=0,  OWN=1,  BPS=12Mbps, START </translation>
    </message>
    <message>
        <source>Reset, SA=0,  OWN=20h  BPS=12Mbps, START </source>
        <translation>Reset, SA=0,  OWN=20h  BPS=12Mbps, START </translation>
    </message>
    <message>
        <source>Byte</source>
        <translation>Byte</translation>
    </message>
    <message>
        <source>Word</source>
        <translation>Word</translation>
    </message>
    <message>
        <source>Owned Area</source>
        <translation>Owned Area</translation>
    </message>
    <message>
        <source>GM Ascii Dump</source>
        <translation>GM Ascii Dump</translation>
    </message>
</context>
<context>
    <name>PylHint71</name>
    <message>
        <source> Register Hint for HZP71</source>
        <translation> Register Hint for HZP71</translation>
    </message>
    <message>
        <source>Register Hint HZP71</source>
        <translation>Register Hint HZP71</translation>
    </message>
</context>
<context>
    <name>PylHpbWin</name>
    <message>
        <source> Hazard Protection Buffer</source>
        <translation> Hazard Protection Buffer</translation>
    </message>
</context>
<context>
    <name>PylJMsg</name>
    <message>
        <source>ご注意</source>
        <translation>Caution</translation>
    </message>
    <message>
        <source>ボードが応答しなくなりました</source>
        <translation>The board no longer answers</translation>
    </message>
    <message>
        <source>サーバが接続を閉じました</source>
        <translation>The server closed the connection</translation>
    </message>
    <message>
        <source>ボードとの接続が切れました</source>
        <translation>The connection to the board broke</translation>
    </message>
    <message>
        <source>ボードが取り外されました</source>
        <translation>The board was unplugged</translation>
    </message>
</context>
<context>
    <name>PylMail</name>
    <message>
        <source>---  Mail Data Memory Editor   ---</source>
        <translation>---  Mail Data Memory Editor   ---</translation>
    </message>
    <message>
        <source>MSB : Mail Send Buffer</source>
        <translation>MSB : Mail Send Buffer</translation>
    </message>
    <message>
        <source>MRB0 : Mail Receive Buffer-0</source>
        <translation>MRB0 : Mail Receive Buffer-0</translation>
    </message>
    <message>
        <source>MRB1 : Mail Receive Buffer-1</source>
        <translation>MRB1 : Mail Receive Buffer-1</translation>
    </message>
</context>
<context>
    <name>PylMsgBox</name>
    <message>
        <source>選択してください</source>
        <translation>Please choose</translation>
    </message>
    <message>
        <source> ボードのハードウエア・リセットを本当に行いますか？。</source>
        <translation> Really reset the board&apos;s hardware?</translation>
    </message>
    <message>
        <source> （現在稼動中である場合は、ネットワークが停止します）</source>
        <translation> (A running network stops.)</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>PylOpning</name>
    <message>
        <source>Openning</source>
        <translation>Openning</translation>
    </message>
</context>
<context>
    <name>PylReg16</name>
    <message>
        <source> HZP71 16 bit-Register</source>
        <translation> HZP71 16 bit-Register</translation>
    </message>
</context>
<context>
    <name>PylReg64</name>
    <message>
        <source> HZP71 64 bit-Register</source>
        <translation> HZP71 64 bit-Register</translation>
    </message>
</context>
<context>
    <name>PylWWin</name>
    <message>
        <source>Write Window</source>
        <translation>Write Window</translation>
    </message>
    <message>
        <source> ０～９，A～Ｆ，→↑←↓，ＢＳ，ＤＥＬ，HOME，END </source>
        <translation> 0-9, A-F, arrow keys, BS, DEL, HOME, END </translation>
    </message>
    <message>
        <source>bit: 15----0</source>
        <translation>bit: 15----0</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Write</translation>
    </message>
</context>
<context>
    <name>RegisterDescription</name>
    <message>
        <source>このレジスタは、リード専用です</source>
        <translation>This register is read-only</translation>
    </message>
    <message>
        <source>ＧＭＭ中以外はライトプロテクト</source>
        <translation>Write-protected outside GMM</translation>
    </message>
    <message>
        <source>global memory monitor; BCR is written only while it is set</source>
        <translation>global memory monitor; BCR is written only while it is set</translation>
    </message>
    <message>
        <source>1 starts the network, 0 stops it</source>
        <translation>1 starts the network, 0 stops it</translation>
    </message>
    <message>
        <source>phase bit</source>
        <translation>phase bit</translation>
    </message>
    <message>
        <source>flag</source>
        <translation>flag</translation>
    </message>
    <message>
        <source>time field</source>
        <translation>time field</translation>
    </message>
    <message>
        <source>Initialize writes 0000h, 8000h, then 0000h again after BCR.</source>
        <translation>Initialize writes 0000h, 8000h, then 0000h again after BCR.</translation>
    </message>
    <message>
        <source>The F1/F2 restart keys then write 8000h and 0100h (START).</source>
        <translation>The F1/F2 restart keys then write 8000h and 0100h (START).</translation>
    </message>
    <message>
        <source>The device library writes 0000h here when it recovers the link.</source>
        <translation>The device library writes 0000h here when it recovers the link.</translation>
    </message>
    <message>
        <source>long-frame select</source>
        <translation>long-frame select</translation>
    </message>
    <message>
        <source>own-area width in 8-byte blocks (MyOwn)</source>
        <translation>own-area width in 8-byte blocks (MyOwn)</translation>
    </message>
    <message>
        <source>speed: 3 = 12 Mbps, 2 = 6 Mbps, 1 = 3 Mbps, 0 = EXC/4</source>
        <translation>speed: 3 = 12 Mbps, 2 = 6 Mbps, 1 = 3 Mbps, 0 = EXC/4</translation>
    </message>
    <message>
        <source>station address (MySA): block SA of the GM</source>
        <translation>station address (MySA): block SA of the GM</translation>
    </message>
    <message>
        <source>Written only in GMM (SCR bit 15); the editor warns outside GMM.</source>
        <translation>Written only in GMM (SCR bit 15); the editor warns outside GMM.</translation>
    </message>
    <message>
        <source>Initialize: 01C0h = SA 0, 12 Mbps, OWN 1; F2 restart key: 20C0h (OWN 20h).</source>
        <translation>Initialize: 01C0h = SA 0, 12 Mbps, OWN 1; F2 restart key: 20C0h (OWN 20h).</translation>
    </message>
    <message>
        <source>Own area: blocks SA to SA + OWN - 1 (OWN 0: block SA), at most block 63.</source>
        <translation>Own area: blocks SA to SA + OWN - 1 (OWN 0: block SA), at most block 63.</translation>
    </message>
    <message>
        <source>Read only: the editor warns before a write.</source>
        <translation>Read only: the editor warns before a write.</translation>
    </message>
    <message>
        <source>send buffer status; a change redraws the Send window</source>
        <translation>send buffer status; a change redraws the Send window</translation>
    </message>
    <message>
        <source>Mail send buffer MSB: 200h-2FFh.</source>
        <translation>Mail send buffer MSB: 200h-2FFh.</translation>
    </message>
    <message>
        <source>Initialize writes 0000h seven times: once, then six times in a row.</source>
        <translation>Initialize writes 0000h seven times: once, then six times in a row.</translation>
    </message>
    <message>
        <source>Also set to 1FFFh by the memory clear.</source>
        <translation>Also set to 1FFFh by the memory clear.</translation>
    </message>
    <message>
        <source>Read only: the editor warns before a write. Initialize leaves it.</source>
        <translation>Read only: the editor warns before a write. Initialize leaves it.</translation>
    </message>
    <message>
        <source>MRB0 status; the Receive window beeps when it is set</source>
        <translation>MRB0 status; the Receive window beeps when it is set</translation>
    </message>
    <message>
        <source>MRB0 status; a change redraws its window</source>
        <translation>MRB0 status; a change redraws its window</translation>
    </message>
    <message>
        <source>Mail receive buffer MRB0: 400h-4FFh.</source>
        <translation>Mail receive buffer MRB0: 400h-4FFh.</translation>
    </message>
    <message>
        <source>MRB1 status; the Receive window beeps when it is set</source>
        <translation>MRB1 status; the Receive window beeps when it is set</translation>
    </message>
    <message>
        <source>MRB1 status; a change redraws its window</source>
        <translation>MRB1 status; a change redraws its window</translation>
    </message>
    <message>
        <source>Mail receive buffer MRB1: 500h-5FFh.</source>
        <translation>Mail receive buffer MRB1: 500h-5FFh.</translation>
    </message>
    <message>
        <source>1: the station of block n (GM 8n to 8n+7) is a member</source>
        <translation>1: the station of block n (GM 8n to 8n+7) is a member</translation>
    </message>
    <message>
        <source>Read only. The chip sets the flags of its own area while START is set.</source>
        <translation>Read only. The chip sets the flags of its own area while START is set.</translation>
    </message>
    <message>
        <source>The MON lamp lights while a flag outside the own area is set.</source>
        <translation>The MON lamp lights while a flag outside the own area is set.</translation>
    </message>
    <message>
        <source>Snapshots carry MFR after the 512 bytes of the GM.</source>
        <translation>Snapshots carry MFR after the 512 bytes of the GM.</translation>
    </message>
    <message>
        <source>Hazard protection buffer: RHPB0 370h, RHPB1 378h (shown only),</source>
        <translation>Hazard protection buffer: RHPB0 370h, RHPB1 378h (shown only),</translation>
    </message>
    <message>
        <source>WHPB0 380h, WHPB1 388h (editable), 8 bytes each.</source>
        <translation>WHPB0 380h, WHPB1 388h (editable), 8 bytes each.</translation>
    </message>
    <message>
        <source>A write of one of these registers re-reads the buffer window.</source>
        <translation>A write of one of these registers re-reads the buffer window.</translation>
    </message>
    <message>
        <source>hazard protection control</source>
        <translation>hazard protection control</translation>
    </message>
    <message>
        <source>mail control</source>
        <translation>mail control</translation>
    </message>
    <message>
        <source>member flags</source>
        <translation>member flags</translation>
    </message>
    <message>
        <source>a read-only register: the chip ignores writes</source>
        <translation>a read-only register: the chip ignores writes</translation>
    </message>
    <message>
        <source>BCR is written only while SCR.GMM is set (the chip is in GMM)</source>
        <translation>BCR is written only while SCR.GMM is set (the chip is in GMM)</translation>
    </message>
    <message>
        <source>ＧＭＭ中&#x3000;ライトプロテクト</source>
        <translation>Write-protected in GMM</translation>
    </message>
    <message>
        <source>global memory is write-protected while SCR.GMM is set</source>
        <translation>global memory is write-protected while SCR.GMM is set</translation>
    </message>
    <message>
        <source>自己エリア外&#x3000;ライトプロテクト</source>
        <translation>Write-protected: not own area</translation>
    </message>
    <message>
        <source>while SCR.START is set, global memory outside the own area (BCR.SA, BCR.OWN) is write-protected</source>
        <translation>while SCR.START is set, global memory outside the own area (BCR.SA, BCR.OWN) is write-protected</translation>
    </message>
</context>
<context>
    <name>TitleCard</name>
    <message>
        <source>このシステムは、ＨＺＰ７１内部のメモリをエディットできます。</source>
        <translation>This system edits the memory inside the HZP71.</translation>
    </message>
    <message>
        <source>左クリックで操作できます。</source>
        <translation>Left click to operate.</translation>
    </message>
    <message>
        <source>左ダブル・クリックで操作できます。</source>
        <translation>Left double-click to operate.</translation>
    </message>
    <message>
        <source>アスキー文字入力が可能です。</source>
        <translation>ASCII characters can be typed.</translation>
    </message>
    <message>
        <source>１６進データ入力が可能です。</source>
        <translation>Hexadecimal data can be typed.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>フォントファイルが見つかりません。再度インストールを行なってください。</source>
        <translation>The font files were not found. Please install the program again.</translation>
    </message>
</context>
</TS>
