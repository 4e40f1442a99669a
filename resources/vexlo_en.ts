<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Choices</name>
    <message>
        <source>モノラル</source>
        <translation>Mono</translation>
    </message>
    <message>
        <source>ステレオ</source>
        <translation>Stereo</translation>
    </message>
</context>
<context>
    <name>ExtractDialog</name>
    <message>
        <source>「%1」は WAVE ファイルではありません。置き換えますか？</source>
        <translation>“%1” is not a WAVE file. Replace it?</translation>
    </message>
    <message>
        <source>置き換えると、このファイルの元の内容は失われます。
%1</source>
        <translation>If you replace it, what it holds now is lost.
%1</translation>
    </message>
    <message>
        <source>AVI ファイルの音声を取り出して、選んだ形式の WAVE ファイルに書き出します。</source>
        <translation>Takes the audio out of an AVI file and writes it as a WAVE file in the format you choose.</translation>
    </message>
    <message>
        <source>AVIﾌｧｲﾙ(*.avi)|*.avi||</source>
        <translation>AVI files (*.avi)|*.avi||</translation>
    </message>
    <message>
        <source>WAVEﾌｧｲﾙ(*.wav)|*.wav||</source>
        <translation>WAVE files (*.wav)|*.wav||</translation>
    </message>
</context>
<context>
    <name>ExtractProgress</name>
    <message>
        <source>準備しています…</source>
        <translation>Getting ready…</translation>
    </message>
    <message>
        <source>AVI ファイルを読み込んでいます…</source>
        <translation>Reading the AVI file…</translation>
    </message>
    <message>
        <source>音声を変換しています（1 段目）…</source>
        <translation>Converting the audio (stage 1)…</translation>
    </message>
    <message>
        <source>音声を変換しています（2 段目）…</source>
        <translation>Converting the audio (stage 2)…</translation>
    </message>
    <message>
        <source>WAVE ファイルに書き込んでいます…</source>
        <translation>Writing the WAVE file…</translation>
    </message>
    <message>
        <source>経過 %1&#x3000;残り 計算中</source>
        <translation>Elapsed %1 · Time left: working it out</translation>
    </message>
    <message>
        <source>経過 %1&#x3000;残り 約 %2</source>
        <translation>Elapsed %1 · Time left: about %2</translation>
    </message>
    <message>
        <source>抽出中</source>
        <translation>Extracting</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>キャンセルしています…</source>
        <translation>Cancelling…</translation>
    </message>
    <message>
        <source>WAVE ファイルを仕上げています…</source>
        <translation>Finishing the WAVE file…</translation>
    </message>
    <message>
        <source>AVI ファイルの音声を WAVE ファイルに書き出しています。進み具合と残りの時間を表示します。</source>
        <translation>Writing the audio of the AVI file to the WAVE file. Shows how far it has got and the time left.</translation>
    </message>
    <message>
        <source>進み具合</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>音声を変換しています…</source>
        <translation>Converting the audio…</translation>
    </message>
    <message>
        <source>WAVE ファイルを書き換えています…
元の内容はもう消えたため、キャンセルできません。</source>
        <translation>Rewriting the WAVE file…
Its old content is gone already, so this cannot be cancelled.</translation>
    </message>
</context>
<context>
    <name>ExtractReport</name>
    <message>
        <source>技術情報: </source>
        <translation>Technical details: </translation>
    </message>
    <message>
        <source>%1 時間 %2 分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1 分 %2 秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>、</source>
        <translation>; </translation>
    </message>
    <message>
        <source>%1のどれかにすると、全体を書き出せます。</source>
        <translation>Any one of these fits all of it: %1.</translation>
    </message>
    <message>
        <source>「%1」</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>%1は AVI ファイルではありません。</source>
        <translation>%1 is not an AVI file.</translation>
    </message>
    <message>
        <source>%1には音声トラックがありません。</source>
        <translation>%1 has no audio track.</translation>
    </message>
    <message>
        <source>%1には指定した音声トラックがありません（このファイルの音声トラックは %2 本です）。</source>
        <translation>%1 has no audio track of that number (it has %2).</translation>
    </message>
    <message>
        <source>%1を読み込めません。ファイルがあるか、読み取りが許可されているかを確認してください。</source>
        <translation>%1 cannot be read. Check that the file exists and that you may read it.</translation>
    </message>
    <message>
        <source>%1はフォルダーやデバイスなどで、ファイルではありません。</source>
        <translation>%1 is not a file: it is a folder, a device or the like.</translation>
    </message>
    <message>
        <source>%1の音声データが壊れているため、変換できません。</source>
        <translation>The audio in %1 is damaged and cannot be converted.</translation>
    </message>
    <message>
        <source>%1の音声の形式には対応していません。</source>
        <translation>The audio format of %1 is not supported.</translation>
    </message>
    <message>
        <source>WAVE ファイルが大きくなりすぎるため、書き出せません（WAVE ファイルは 2 GB まで）。</source>
        <translation>The WAVE file would be too large (a WAVE file holds at most 2 GB). </translation>
    </message>
    <message>
        <source>選んだ形式で書き出せる長さは約 %1です。</source>
        <translation>In the format you chose, about %1 fits. </translation>
    </message>
    <message>
        <source>%1を作成できません。フォルダーがあるか、書き込みが許可されているかを確認してください。</source>
        <translation>%1 cannot be created. Check that its folder exists and that you may write there.</translation>
    </message>
    <message>
        <source>ディスクの空き容量が足りないため、%1を書き出せません。</source>
        <translation>There is not enough space on the disk to write %1.</translation>
    </message>
    <message>
        <source>メモリーが足りないため、抽出できません。</source>
        <translation>There is not enough memory to extract the audio.</translation>
    </message>
    <message>
        <source>抽出はキャンセルされました。</source>
        <translation>The extraction was cancelled.</translation>
    </message>
    <message>
        <source>抽出の途中で問題が起きました。</source>
        <translation>Something went wrong during the extraction.</translation>
    </message>
    <message>
        <source>ファイルが途中で切れています。残っている部分の音声を書き出しました。</source>
        <translation>The file is cut off. The audio of the part that is there was written.</translation>
    </message>
    <message>
        <source>ファイルの索引が壊れているため、索引を使わずに音声を探しました。</source>
        <translation>The file’s index is damaged, so the audio was found without it.</translation>
    </message>
    <message>
        <source>ファイルに記録された長さより後ろにもデータがあり、その部分も読み込みました。</source>
        <translation>There is data past the length the file records; it was read too.</translation>
    </message>
    <message>
        <source>ファイルの中に記録された大きさが正しくない部分があり、読める所までを使いました。</source>
        <translation>A part of the file records a wrong size; it was used as far as it could be read.</translation>
    </message>
    <message>
        <source>ファイルの索引の一部が欠けています。</source>
        <translation>Part of the file’s index is missing.</translation>
    </message>
    <message>
        <source>ファイルの中に読めない部分があり、そこを飛ばしました。</source>
        <translation>A part of the file could not be read and was skipped.</translation>
    </message>
    <message>
        <source>ファイルの中の区切りが少しずれていますが、そのまま読み込みました。</source>
        <translation>Some boundaries in the file are slightly off; it was read as it is.</translation>
    </message>
    <message>
        <source>ファイルの中に読めないストリームがあり、使いませんでした。</source>
        <translation>A stream in the file could not be read and was left out.</translation>
    </message>
    <message>
        <source>音声の形式の情報が一部欠けていますが、そのまま読み込みました。</source>
        <translation>Part of the audio format’s description is missing; it was read as it is.</translation>
    </message>
    <message>
        <source>音声の形式に書かれたブロックの大きさ（nBlockAlign）がチャンネル数とビット数に合わないため、WAVE ファイルには正しい値を書き込みました。音声のデータはそのままです。</source>
        <translation>The block size in the audio format (nBlockAlign) does not match its channels and bits, so the WAVE file got the right value. The audio itself is unchanged.</translation>
    </message>
    <message>
        <source>%1 / 約 %2 を書き出しました。</source>
        <translation>%1 of about %2 written.</translation>
    </message>
    <message>
        <source>%1 を書き出しました。</source>
        <translation>%1 written.</translation>
    </message>
    <message>
        <source>入力の AVI ファイルに傷がありましたが、抽出を続けました。</source>
        <translation>The AVI file is damaged, but the extraction went on.</translation>
    </message>
    <message>
        <source>・%1</source>
        <translation>• %1</translation>
    </message>
    <message>
        <source>「チャンネル」、「量子化ビット数」、「サンプリングレート」を小さくすると、より長く書き出せます。</source>
        <translation>Smaller settings of “Channels”, “Bits per sample” or “Sampling rate” write more of it.</translation>
    </message>
    <message>
        <source>「チャンネル」を「%1」</source>
        <translation>“Channels” set to “%1”</translation>
    </message>
    <message>
        <source>「量子化ビット数」を「%1」</source>
        <translation>“Bits per sample” set to “%1”</translation>
    </message>
    <message>
        <source>「サンプリングレート」を「%1」以下</source>
        <translation>“Sampling rate” set to “%1” or lower</translation>
    </message>
    <message>
        <source>%1にすると、全体を書き出せます。</source>
        <translation>With %1, all of it fits.</translation>
    </message>
    <message>
        <source>%1 バイト</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>「AVI ﾌｧｲﾙ」</source>
        <translation>the AVI file</translation>
    </message>
    <message>
        <source>「WAVE ﾌｧｲﾙ」</source>
        <translation>the WAVE file</translation>
    </message>
    <message>
        <source>%1はフォルダーです。「WAVE ﾌｧｲﾙ」にはファイルの名前まで指定してください。</source>
        <translation>%1 is a folder. Give “Output WAVE file” the name of a file in it.</translation>
    </message>
    <message>
        <source>「WAVE ﾌｧｲﾙ」に「AVI ﾌｧｲﾙ」と同じ%1が指定されています。別のファイル名を指定してください。</source>
        <translation>“Output WAVE file” names the same file as “Input AVI file”, %1. Choose another name.</translation>
    </message>
    <message>
        <source>必要な容量は %1、空き容量は %2 です。</source>
        <translation> It needs %1; %2 is free.</translation>
    </message>
    <message>
        <source>%1には索引（moov）がないため、読み込めません。ダウンロードが最後まで終わっていない可能性があります。</source>
        <translation>%1 has no index (moov), so it cannot be read. Its download may not have finished.</translation>
    </message>
    <message>
        <source>%1が抽出の間にほかのプログラムによって作成または変更されたため、置き換えませんでした。</source>
        <translation>%1 was created or changed by another program during the extraction, so it was not replaced.</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>パスが存在しません。
パスが正しいかどうか確認してください。</source>
        <translation>The folder does not exist.
Check that the path is right.</translation>
    </message>
    <message>
        <source>ファイルが見つかりません。
ファイル名が正しいかどうか確認してください。</source>
        <translation>The file was not found.
Check that the file name is right.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>ファイルを開く</source>
        <translation>Open File</translation>
    </message>
    <message>
        <source>名前を付けて保存</source>
        <translation>Save As</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>%1 ヘルプ</source>
        <translation>%1 Help</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>ﾍﾙﾌﾟの起動に失敗しました。</source>
        <translation>The help could not be opened.</translation>
    </message>
    <message>
        <source>整数を入力してください。</source>
        <translation>Enter a whole number.</translation>
    </message>
    <message>
        <source>ファイルをオープンできません。＞「WAVE ﾌｧｲﾙ」</source>
        <translation>The WAVE file cannot be opened.</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>抽出できませんでした。</source>
        <translation>The audio could not be extracted.</translation>
    </message>
    <message>
        <source>「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。</source>
        <translation>Check the AVI file you entered.</translation>
    </message>
    <message>
        <source>設定を保存できませんでした。</source>
        <translation>The settings could not be saved.</translation>
    </message>
    <message>
        <source>抽出に成功しました。</source>
        <translation>The audio was extracted.</translation>
    </message>
    <message>
        <source>確認</source>
        <comment>the caption of the success box</comment>
        <translation>Vexlo</translation>
    </message>
    <message>
        <source>「チャンネル」を選択してください。</source>
        <translation>Choose the number of channels.</translation>
    </message>
    <message>
        <source>「量子化ビット数」を選択してください。</source>
        <translation>Choose the bits per sample.</translation>
    </message>
    <message>
        <source>「サンプリングレート」を選択してください。</source>
        <translation>Choose the sampling rate.</translation>
    </message>
    <message>
        <source>抽出しますか？</source>
        <translation>Extract the audio?</translation>
    </message>
    <message>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Resources</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>ご意見・不具合の報告:</source>
        <translation>Feedback and bug reports:</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>Vexlo ― AVI ファイルから音声を WAVE ファイルへ</source>
        <translation>Vexlo: the audio of AVI files as WAVE files</translation>
    </message>
    <message>
        <source>AVI FileName &lt;Input&gt; （絶対パス：拡張子は必ず 「AVI」）</source>
        <translation>&amp;Input AVI file (full path, ending in .avi):</translation>
    </message>
    <message>
        <source>Wave FileName &lt;Output&gt; （絶対パス）</source>
        <translation>&amp;Output WAVE file (full path):</translation>
    </message>
    <message>
        <source>Wave Buffer Size</source>
        <translation>Wave buffer si&amp;ze:</translation>
    </message>
    <message>
        <source>チャンネル</source>
        <translation>&amp;Channels:</translation>
    </message>
    <message>
        <source>サンプリングレート</source>
        <translation>Sampling &amp;rate:</translation>
    </message>
    <message>
        <source>量子化ビット数</source>
        <translation>&amp;Bits per sample:</translation>
    </message>
    <message>
        <source>参照</source>
        <translation>Bro&amp;wse…</translation>
    </message>
    <message>
        <source>抽出</source>
        <translation>E&amp;xtract</translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報</source>
        <translation>About Vexlo</translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(&amp;A)...</source>
        <translation>&amp;About Vexlo…</translation>
    </message>
</context>
<context>
    <name>SystemMenu</name>
    <message>
        <source>閉じる(&amp;C)	Alt+F4</source>
        <translation>&amp;Close	Alt+F4</translation>
    </message>
</context>
</TS>
