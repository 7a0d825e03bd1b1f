// The initial script of the print-service page's main form, written the way
// the server generates it after finalisation (client names O0, O1, ...).
// Client names: O0 window, O1 form panel, O2 viewport, O3 NorvaButton4 (O4
// its click listener), O5 NorvaComboBox1 with store O6, O7 NorvaMemo1 (O8 its
// change listener), O9 NorvaEdit_ip, OA NorvaEdit_port, OB..OD labels,
// OE NorvaButton8 (OF listener), O10 NorvaCheckBox_Preview, O11..O13 window
// listeners.
export const IDS = {
  window: 'O0', panel: 'O1', viewport: 'O2', button4: 'O3', combo: 'O5', store: 'O6', memo: 'O7',
  ip: 'O9', port: 'OA', label1: 'OB', label2: 'OC', label3: 'OD', button8: 'OE', preview: 'O10',
};

export const MAIN_FORM_SCRIPT = [
  'Ext.util.Format.decimalSeparator=".";Ext.util.Format.thousandSeparator=",";',
  'O2=new Ext.container.Viewport({layout:"border",scrollable:true,style:"background:#804000;",id:"O2_id"});O2.nm="O2";norvaVars._vport=O2;',
  'O3=new Ext.button.Button({text:"获取打印机列表",scale:"medium",tabIndex:1,x:208,y:79,width:137,height:41,id:"O3_id"});O3.nm="O3";_cdo_("NorvaButton4",O3,null,"MainForm");O3.addToTab(10);',
  'O4=(function(P0){return Ext.xR("this="+P0.nm+""+_gv_(O1),O3,"click");});O4.nm="O4";O3.on("click",O4);',
  'O6=new Ext.data.Store({autoDestroy:true,proxy:{type:"ajax",url:"/HandleEvent?IsEvent=1&Obj=O6&Evt=data&"+_S_ID,reader:{type:"json",responseType:""},timeout:30000},storeId:"O6_id",fields:["id","val"],data:[["0","ceshi1"],["1","ceshi2"],["2","time3"]]});O6.nm="O6";_cdo_("NorvaComboBox1",O6,"store","MainForm");',
  'O5=new Ext.form.field.ComboBox({displayField:"val",valueField:"val",queryMode:"local",minChars:1,value:"",editable:true,store:O6,name:"O5",enableKeyEvents:true,tabIndex:2,x:208,y:51,width:145,id:"O5_id"});O5.nm="O5";_cdo_("NorvaComboBox1",O5,null,"MainForm");O5.addToTab(20);',
  'O7=new Ext.form.field.TextArea({name:"O7",enableKeyEvents:true,value:"NorvaMemo1\\n",tabIndex:3,x:376,y:42,width:137,height:67,id:"O7_id"});O7.nm="O7";_cdo_("NorvaMemo1",O7,null,"MainForm");O7.setElProp("wrap","SOFT",2,null,false,"inputEl");O7.addToTab(30);',
  'O8=(function(P0,P1,P2){return Ext.xR("This="+P0.nm+"&newValue="+_xl_(P1)+"&oldValue="+_xl_(P2)+""+_gv_(O1),O7,"change");});O8.nm="O8";O7.on("change",O8);',
  'O9=new Ext.form.field.Text({name:"O9",enableKeyEvents:true,value:"127.0.0.1",tabIndex:4,x:64,y:56,width:121,id:"O9_id"});O9.nm="O9";_cdo_("NorvaEdit_ip",O9,null,"MainForm");O9.addToTab(40);',
  'OA=new Ext.form.field.Text({name:"OA",enableKeyEvents:true,value:"12345",tabIndex:5,x:64,y:96,width:121,id:"OA_id"});OA.nm="OA";_cdo_("NorvaEdit_port",OA,null,"MainForm");OA.addToTab(50);',
  'OB=new Ext.form.Label({text:"IP",style:"text-align:left",x:8,y:56,id:"OB_id"});OB.nm="OB";_cdo_("NorvaLabel1",OB,null,"MainForm");',
  'OC=new Ext.form.Label({text:"端口",style:"text-align:left",x:12,y:96,id:"OC_id"});OC.nm="OC";_cdo_("NorvaLabel2",OC,null,"MainForm");',
  'OD=new Ext.form.Label({text:"打印机列表",style:"text-align:left",x:208,y:32,id:"OD_id"});OD.nm="OD";_cdo_("NorvaLabel3",OD,null,"MainForm");',
  'OE=new Ext.button.Button({text:"打印示例报表",tabIndex:6,x:320,y:232,width:137,height:25,id:"OE_id"});OE.nm="OE";_cdo_("NorvaButton8",OE,null,"MainForm");OE.addToTab(60);',
  'OF=(function(P0){return Ext.xR("this="+P0.nm+""+_gv_(O1),OE,"click");});OF.nm="OF";OE.on("click",OF);',
  'O10=new Ext.form.field.Checkbox({boxLabel:"打印预览",checked:false,name:"O10",enableKeyEvents:true,tabIndex:7,x:224,y:236,width:97,id:"O10_id"});O10.nm="O10";_cdo_("NorvaCheckBox_Preview",O10,null,"MainForm");O10.addToTab(70);',
  'O1=new Ext.form.Panel({border:false,uActive:false,tabItems:new Ext.util.MixedCollection(),layout:"absolute",items:[O3,O5,O7,O9,OA,OB,OC,OD,OE,O10],id:"O1_id"});O1.nm="O1";',
  '_cdo_("MainForm");MainForm.ajxS=AjaxSuccess;MainForm.ajxF=AjaxFailure;O1.rootObj=true;MainForm.appRoot="/";_cdo_(null,O1,"form","MainForm");',
  'O0=new Ext.window.Window({retfalse:{},onEsc:Ext.emptyFn,layout:"fit",norvaFMask:{beforeclose:true},closeToolText:"",maximizable:true,minimizable:true,x:0,y:0,width:702,height:342,title:"MainForm",id:"O0_id"});O0.nm="O0";_cdo_(null,O0,"window","MainForm");O0.add(O1);',
  'O11=(function(P0){return Ext.xR("this="+P0.nm+""+_gv_(O1),O0,"beforeclose");});O11.nm="O11";O0.on("beforeclose",O11);',
  'O12=(function(P0){_saf_(P0);return Ext.xR("this="+P0.nm+""+_gv_(O1),O0,"activate");});O12.nm="O12";O0.on("activate",O12);',
  'O13=(function(P0){return Ext.xR("this="+P0.nm+""+_gv_(O1),O0,"deactivate");});O13.nm="O13";O0.on("deactivate",O13);',
  'O0.on("deactivate",function(f){_sdf_(f)});',
  'norvaVars._mFrm_=O1;ajaxRequest(O0,"cinfo",{ci:_gci_()});Ext.Msg.setAlwaysOnTop(10000000);',
  'norvaVars._loginFrm=null;_cwk_();_dko_({BS:true,F5:true});norvaVars.gNavigate={};norvaVars.mKeys={};',
  'O0.show("");O0.retfalse.beforeclose=1;_axy_(O0);',
].join('');
